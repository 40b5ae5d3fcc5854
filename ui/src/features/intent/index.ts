export { createIntent, type IntentDeps, type IntentOutcome } from "./fastPath";
export { detect, type ChosenRule } from "./detect";
export { RULES, pendingSend, setPendingSend, PENDING_SEND_MS, type Rule, type RuleContext } from "./rules";
export { frameResult, frameFailure, frameRefusal, ToolRefused, resultNeedsPermission, failureNeedsPermission } from "./frame";
export { phoneA, phoneB, imessageText, whatsappText } from "./patterns";
