// What the chat area offers the rest of the front end.
export { ExitDialog, type ExitDialogProps } from './ExitDialog';
export { useChatStore, groupKey, type ChatMessage, type ChatStoreState, type UploadedFile, type UploadedFileType } from './chatStore';
export { TypewriterText, chunkRange, type TypewriterTextProps } from './TypewriterText';
export {
  cleanResponseText,
  speechText,
  findImages,
  splitLinks,
  shorten,
  cutAtBlank,
  shortenCashAddresses,
  shortenHex,
  SPEECH_TEXT_LIMIT,
} from './responseText';
export { chooseFiles, uploadFailure } from './chooseFiles';
export { ChatInterface, type ChatInterfaceProps } from './ChatInterface';
export {
  ToolCallCard,
  TOOL_DISPLAY_NAMES,
  toolDisplayName,
  formatToolInput,
  formatToolResult,
  truncateText,
  type ToolCallCardProps,
} from './tools';
export { estimateTokenCost, formatCostUsd, formatCostBch, MODEL_PRICING, BCH_USD_PRICE, type TokenCostEstimate } from './tokenCost';
export { anchorSession, discardSession, deleteSessionBlock, requireSuccess, type SessionArgs } from './sessionActions';
export {
  GroupChat,
  GroupConversation,
  cleanTurnText,
  prepareSpeechText,
  type GroupChatProps,
  type ConversationTurn,
  type ToolCallRecord,
} from './group';
export { EmojiPicker, type EmojiPickerProps } from './EmojiPicker';
export { LinkedText, MessageImages, saveImage } from './MessageBody';
export { GROUP_UPLOAD_FILTER } from './group';
export { Avatar, Dots } from './group/GroupChat';
