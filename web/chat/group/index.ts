// The conversation among several agents: its screen and its flow.
export { GroupChat, GROUP_UPLOAD_FILTER, type GroupChatProps } from './GroupChat';
export {
  GroupConversation,
  cleanTurnText,
  prepareSpeechText,
  type ConversationTurn,
  type ToolCallRecord,
  type GroupMessage,
} from './groupConversation';
