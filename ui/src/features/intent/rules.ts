// The fixed, ordered rule list of the intent fast path. Each rule's patterns are tried against the
// lower-cased message; its action receives the message as typed. Every command an action runs
// that belongs to one of the model's tools goes through `ctx.use` with that tool's name, so the
// user's tool policy decides here exactly as it does in the tool loops.
import { DAY_RULES, SETTINGS_RULES, SOUND_RULES } from "./macRules";
import { PEOPLE_RULES } from "./peopleRules";
import type { Rule } from "./rule";

export { failureText, pendingSlot, PENDING_SEND_MS, type PendingSend, type PendingSlot, type Rule, type RuleContext, type RuleIMessage } from "./rule";

// The first rule whose patterns match is the one chosen: the order is part of the table.
export const RULES: readonly Rule[] = [...DAY_RULES, ...SOUND_RULES, ...SETTINGS_RULES, ...PEOPLE_RULES];
