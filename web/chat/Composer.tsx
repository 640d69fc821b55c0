import type { RefObject } from 'react';
import { insertAtCaret } from '../core/helpers/caret';
import { GlassButton, GlassCard } from '../core/widgets';
import { SpeechButtons, type SpeechInput } from '../voice';
import { UPLOAD_FILTER } from './attachments';
import { useChatStore, type UploadedFile } from './chatStore';
import { chooseFiles, uploadFailure } from './chooseFiles';
import { EmojiPicker } from './EmojiPicker';

export interface ComposerProps {
  zorvId: string;
  agentName: string;
  ttsEnabled: boolean;
  files: UploadedFile[];
  input: string;
  setInput: (text: string) => void;
  inputRef: RefObject<HTMLInputElement | null>;
  loading: boolean;
  emojiOpen: boolean;
  setEmojiOpen: (open: boolean) => void;
  speech: SpeechInput;
  onSend: () => void;
  showError: (text: string) => void;
}

/** The row under the transcript: attachments, emoji, speech, the message field and Send. */
export function Composer({
  zorvId,
  agentName,
  ttsEnabled,
  files,
  input,
  setInput,
  inputRef,
  loading,
  emojiOpen,
  setEmojiOpen,
  speech,
  onSend,
  showError,
}: ComposerProps) {
  const addUploadedFile = useChatStore((s) => s.addUploadedFile);
  const removeUploadedFile = useChatStore((s) => s.removeUploadedFile);
  const canSend = !loading && (input.trim() !== '' || files.length > 0);

  const attachFiles = async () => {
    try {
      for (const file of await chooseFiles(UPLOAD_FILTER, 'many')) addUploadedFile(zorvId, file);
    } catch (failure) {
      console.error('Failed to upload file:', failure);
      showError(uploadFailure(failure));
    }
  };

  return (
    <GlassCard className="relative mt-3 p-3">
      {files.length > 0 ? (
        <div className="mb-2 flex flex-wrap gap-2">
          {files.map((file, index) => (
            <div
              key={`${file.name}-${index}`}
              data-testid="attachment"
              className="relative flex w-[120px] flex-col items-center rounded-lg border border-glass-border bg-bg-tertiary p-2 text-xs"
            >
              {file.type === 'image' ? (
                <img src={file.data} alt={file.name} className="h-16 w-full rounded object-cover" />
              ) : (
                <span className="text-3xl">📄</span>
              )}
              <span className="mt-1 w-full truncate text-center text-text-secondary">
                {file.name.length > 12 ? `${file.name.slice(0, 12)}...` : file.name}
              </span>
              <button
                type="button"
                title="Remove file"
                onClick={() => removeUploadedFile(zorvId, file.name)}
                className="absolute right-1 top-1 rounded-full bg-bg-primary/80 px-1 text-text-secondary hover:text-accent-danger"
              >
                ✕
              </button>
            </div>
          ))}
        </div>
      ) : null}
      <div className="flex items-center gap-2">
        <button
          type="button"
          title="Upload file or image"
          disabled={loading}
          onClick={() => void attachFiles()}
          className="rounded-lg px-2 py-2 text-xl hover:bg-bg-tertiary disabled:cursor-not-allowed disabled:opacity-50"
        >
          📎
        </button>
        <div className="relative">
          <button
            type="button"
            title="Insert emoji"
            disabled={loading}
            onClick={() => setEmojiOpen(!emojiOpen)}
            className="rounded-lg px-2 py-2 text-xl hover:bg-bg-tertiary disabled:cursor-not-allowed disabled:opacity-50"
          >
            😊
          </button>
          {emojiOpen ? (
            <EmojiPicker onPick={(emoji) => insertAtCaret(inputRef.current, input, emoji, setInput)} onClose={() => setEmojiOpen(false)} />
          ) : null}
        </div>
        <SpeechButtons speech={speech} ttsEnabled={ttsEnabled} sending={loading} />
        <input
          ref={inputRef}
          type="text"
          value={input}
          disabled={loading}
          placeholder={'Message ' + agentName + '...'}
          onChange={(event) => setInput(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && !event.shiftKey && !loading) {
              event.preventDefault();
              onSend();
            }
          }}
          className="min-w-0 flex-1 rounded-lg border border-glass-border bg-bg-tertiary px-4 py-2 text-text-primary outline-none focus:border-accent-primary disabled:opacity-50"
        />
        <GlassButton variant="primary" size="sm" disabled={!canSend} onClick={onSend}>
          Send
        </GlassButton>
      </div>
    </GlassCard>
  );
}
