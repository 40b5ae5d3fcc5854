export { ChatController, defaultDeps, failureText, type ChatState } from "./pipeline/controller";
export { ChatView, type ViewSlots, type PanelProps } from "./view/ChatView";
export { loadConversations, saveConversation, deleteConversation } from "./store/conversations";
export type { ChatSeams } from "./pipeline/seams";
