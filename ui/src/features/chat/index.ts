export { ChatController, defaultDeps, failureText, type ChatState } from "./pipeline/controller";
export { ChatView, type ViewSlots, type PanelProps } from "./view/ChatView";
export { noticeBar } from "./view/NoticeBar";
export { loadConversations, saveConversation, deleteConversation } from "./store/conversations";
export type { ChatSeams } from "./pipeline/seams";
