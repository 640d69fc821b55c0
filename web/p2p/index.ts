// Conversations with other people's Zorvs through the conversation hub.
export { P2PConversation, type P2PConversationProps } from './P2PConversation';
export { HubClient, type HubClientSeams } from './hubClient';
export { configureP2PSettings, p2pSettings } from './settings';
