export { ChatController, defaultDeps, failureText, type ChatState } from "./controller";
export { ChatView } from "./ChatView";
export { loadConversations, saveConversation, deleteConversation } from "./store";
export { addNotice } from "./notices";
export type { ChatSeams } from "./seams";
