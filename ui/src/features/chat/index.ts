export { ChatController, defaultDeps, failureText, type ChatState } from "./pipeline/controller";
export { ChatView } from "./view/ChatView";
export { loadConversations, saveConversation, deleteConversation } from "./store/conversations";
export { addNotice } from "./store/notices";
export type { ChatSeams } from "./pipeline/seams";
