import { create } from 'zustand';

/** One entry of a transcript. */
export interface ChatMessage {
  id: string;
  sender: 'user' | 'zorv' | string;
  content: string;
  timestamp: Date;
  zorvName?: string;
  /** Negative while the block belongs to the open session. */
  blockNumber?: number;
  /** Of a reply: the ACTION blocks of the tool calls its own model call made. */
  toolBlocks?: number[];
}

export type UploadedFileType = 'image' | 'text' | 'pdf' | 'binary';

/** A file attached to the message being composed. */
export interface UploadedFile {
  name: string;
  path: string;
  type: UploadedFileType;
  /** A data URL for images, the text for text files, base64 otherwise. */
  data: string;
}

export interface ChatStoreState {
  messagesByZorv: Record<string, ChatMessage[]>;
  uploadedFilesByZorv: Record<string, UploadedFile[]>;
  getMessages(key: string): ChatMessage[];
  addMessage(key: string, message: ChatMessage): void;
  clearMessages(key: string): void;
  getUploadedFiles(key: string): UploadedFile[];
  addUploadedFile(key: string, file: UploadedFile): void;
  removeUploadedFile(key: string, name: string): void;
  clearUploadedFiles(key: string): void;
  /** Forgets every transcript and attachment (sign-out). */
  clearAll(): void;
}

// Shared so that a key never used does not hand out a fresh list on each read
// (a selector returning a new array would redraw its screen forever).
const EMPTY_MESSAGES: ChatMessage[] = [];
const EMPTY_FILES: UploadedFile[] = [];

/** Conversation key of a group's attachments. */
export function groupKey(zorvIds: readonly string[]): string {
  return `group_${zorvIds.join('_')}`;
}

// Copy on write throughout: a screen subscribed to a map or a list sees a new object.
export const useChatStore = create<ChatStoreState>()((set, get) => ({
  messagesByZorv: {},
  uploadedFilesByZorv: {},

  getMessages: (key) => get().messagesByZorv[key] ?? EMPTY_MESSAGES,

  addMessage: (key, message) =>
    set((state) => ({
      messagesByZorv: { ...state.messagesByZorv, [key]: [...(state.messagesByZorv[key] ?? []), message] },
    })),

  clearMessages: (key) =>
    set((state) => {
      const { [key]: _removed, ...rest } = state.messagesByZorv;
      return { messagesByZorv: rest };
    }),

  getUploadedFiles: (key) => get().uploadedFilesByZorv[key] ?? EMPTY_FILES,

  addUploadedFile: (key, file) =>
    set((state) => ({
      uploadedFilesByZorv: {
        ...state.uploadedFilesByZorv,
        [key]: [...(state.uploadedFilesByZorv[key] ?? []), file],
      },
    })),

  removeUploadedFile: (key, name) =>
    set((state) => ({
      uploadedFilesByZorv: {
        ...state.uploadedFilesByZorv,
        [key]: (state.uploadedFilesByZorv[key] ?? []).filter((file) => file.name !== name),
      },
    })),

  clearUploadedFiles: (key) => set((state) => ({ uploadedFilesByZorv: { ...state.uploadedFilesByZorv, [key]: [] } })),

  clearAll: () => set({ messagesByZorv: {}, uploadedFilesByZorv: {} }),
}));
