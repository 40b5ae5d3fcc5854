export { createIntent, type IntentDeps, type IntentOutcome } from "./fastPath";
export { detect, type ChosenRule } from "./detect";
export { RULES, pendingSlot, PENDING_SEND_MS, type PendingSlot, type Rule, type RuleContext } from "./rules";
export { frameResult, frameFailure, frameRefusal, ToolRefused, resultNeedsPermission, failureNeedsPermission } from "./frame";
export { phoneA, phoneB, imessageText, whatsappText } from "./patterns";
