// Choosing a rule for a message: first the follow-up of a send that lacked a number or a text,
// then the asks a rule takes ahead of the list, then the ordered list. Nothing is chosen outside
// the window.
import { phoneA, removeWords } from "./patterns";
import { failureText, PENDING_SEND_MS, RULES, type RuleContext } from "./rules";
import { phraseScanText } from "../../lib/phrases";
import { ToolRefused } from "./frame";

export interface ChosenRule {
  tool: string;
  description: string;
  action: () => Promise<string>;
}

const CONFIRMATION = /\b(send|yes|go|do it|confirm|ok|try|again|resend)\b/i;
const FILLER = ["send", "yes", "go", "do it", "confirm", "ok", "just", "say", "tell", "her", "him", "them", "that", "please"];

function followUp(text: string, ctx: RuleContext): ChosenRule | null {
  const waiting = ctx.pending.get();
  if (waiting && ctx.now() - waiting.timestamp > PENDING_SEND_MS) {
    ctx.pending.set(null);
    return null;
  }
  if (!waiting) return null;
  const own = phoneA(text);
  const number = own ?? waiting.phone ?? null;
  if (!number || !(CONFIRMATION.test(text) || !own)) return null;
  const message = removeWords(own ? text.split(own).join(" ") : text, FILLER);
  if (message.length <= 1) return null;
  ctx.pending.set(null);
  console.log("[Quor Intent] Follow-up send: to=" + number, message);
  return {
    tool: "send_imessage_followup",
    description: `Sending message to ${number}...`,
    action: async () => {
      try {
        await ctx.use("send_imessage", { to: number, message }, () => ctx.wrappers.imessageSend(number, message));
        return `Message sent to ${number}: "${message}"`;
      } catch (error) {
        if (error instanceof ToolRefused) throw error;
        return `Failed to send: ${failureText(error)}`;
      }
    },
  };
}

export function detect(text: string, ctx: RuleContext): ChosenRule | null {
  if (!ctx.inWindow()) return null;
  const test = phraseScanText(text).toLowerCase();
  const pending = followUp(text, ctx);
  if (pending) return pending;
  const rule = RULES.find((r) => r.ahead.some((p) => p.test(test))) ?? RULES.find((r) => r.patterns.some((p) => p.test(test)));
  if (rule) {
    console.log(`[Quor Intent] Matched ${rule.tool}: ${text.slice(0, 50)}`);
    return { tool: rule.tool, description: rule.description, action: () => rule.action(text, ctx) };
  }
  console.log("[Quor Intent] No match for: " + text.slice(0, 50));
  return null;
}
