export { ChatController, defaultDeps, failureText, type ChatState } from "./pipeline/controller";
export { ChatView, type ViewSlots, type PanelProps } from "./view/ChatView";
export { noticeBar } from "./view/NoticeBar";
export { createConversationStore, type ConversationStore } from "./store/conversations";
export { createChatApi, type ChatApi } from "./api";
export type { ChatSeams } from "./pipeline/seams";
