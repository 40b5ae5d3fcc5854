export {
  AutoReplyEngine,
  asIncoming,
  defaultAutoReplyDeps,
  EMPTY_WHITELIST_NOTICE,
  REPLY_FAILED_NOTICE,
  autoReplyStarter,
  type AutoReplyStart,
  type AutoReplyDeps,
  type AutoReplyHanded,
  type IncomingMessage,
} from "./engine";
export { escapeForPattern, injectionPatterns, isInjection, isReaction, postFilter, replyPrompt, safetyCheck } from "./filters";
