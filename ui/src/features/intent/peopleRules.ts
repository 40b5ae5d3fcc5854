// The rules about people, after the Mac's own in the table: WhatsApp, the auto-reply whitelist and
// switch, the dating matches and the contacts import.
import { datingCoach, datingStatus } from "./datingRules";
import { phoneA, whatsappText } from "./patterns";
import { rule, type Rule } from "./rule";
import { importContacts, whitelistAdd, whitelistRemove, whitelistShow } from "./whitelistRules";

// The auto-reply switch is asked for by naming the replying, and those asks come ahead of the list:
// there a "stop" in them would pause the music, and a "my messages" or "my texts" read them.
const ON_VERBS = String.raw`enable|turn\s*on|start|activate`;
const OFF_VERBS = String.raw`stop|pause|turn\s*off|disable|deactivate`;
// An article or two before the replying: "stop all the auto-replies".
const ARTICLES = String.raw`((all|the|an?|your|my)\s+){0,2}`;
const REPLIES = String.raw`repl(y|ies|ying)`;
const TURN_ON = String.raw`\b(${ON_VERBS})\s*${ARTICLES}(auto.?${REPLIES}|messaging|imessage\s*bot)\b`;
// A stop of any replying, "auto" or not, and of the answering or the messaging.
const TURN_OFF = String.raw`\b(${OFF_VERBS})\s*${ARTICLES}((auto.?)?${REPLIES}|answering|messaging|imessage\s*bot)\b`;
// Having it answer my messages for me turns it on, unless the ask says not to or to stop.
const ANSWER_FOR_ME = String.raw`^(?![\s\S]*\b(don'?t|not|never|no\s+longer|${OFF_VERBS})\b)[\s\S]*\b(answer|reply\s+to)\s+(my\s+)?(messages?|texts?|imessages?)\s+(for\s+me|automatically)\b`;

export const PEOPLE_RULES: readonly Rule[] = [
  rule(
    "whatsapp_send",
    "Sending WhatsApp message...",
    [
      String.raw`\b(whatsapp|whats\s*app)\b.*\b(send|text|message|write)\b`,
      String.raw`\b(send|text|message)\b.*\b(whatsapp|whats\s*app)\b`,
      String.raw`\b(whatsapp|whats\s*app)\b.*\b(to)\b`,
    ],
    async (text, ctx) => {
      const to = phoneA(text);
      const message = whatsappText(text);
      if (!to || !message) return "NEEDS_MODEL_HELP: I need the recipient's phone number and the message to send via WhatsApp.";
      return ctx.use("send_whatsapp", { to, message }, () => ctx.wrappers.whatsappSend(to, message));
    },
  ),
  rule(
    "whatsapp_read",
    "Reading WhatsApp messages...",
    [String.raw`\b(read|check|show)\b.*\b(whatsapp|whats\s*app)\b`, String.raw`\b(whatsapp|whats\s*app)\b.*\b(messages?|chat)\b`],
    async (_t, ctx) => ctx.use("read_whatsapp", {}, () => ctx.wrappers.whatsappRead()),
  ),
  rule(
    "whitelist_add",
    "Updating whitelist...",
    [
      String.raw`\b(add|whitelist|allow)\b.*\b(whitelist|auto.?reply|messaging)\b`,
      String.raw`\badd\s+.+\s+to\s+(the\s+)?whitelist\b`,
      String.raw`\bwhitelist\s+.+`,
      String.raw`\badd\s+(my\s+)?(\w+\s+)*\d{7,}`,
      String.raw`\badd\s+(my\s+)?(friend|contact|buddy|colleague|mom|dad|wife|husband|partner|boss)`,
    ],
    whitelistAdd,
  ),
  rule("whitelist_remove", "Updating whitelist...", [String.raw`\b(remove|delete)\b.*\b(from\s+)?(whitelist|auto.?reply)\b`], whitelistRemove),
  rule(
    "whitelist_show",
    "Checking whitelist...",
    [String.raw`\b(show|list|who.?s)\s*(on|in)\s*(the\s+)?whitelist\b`, String.raw`\bwhitelist\s*(list|status)\b`],
    whitelistShow,
  ),
  rule(
    "dating_coach",
    "Getting dating tips...",
    [
      String.raw`\b(dating|match|matches)\b.*\b(help|tips?|advice|coach|suggest)\b`,
      String.raw`\b(help|tips?|advice)\b.*\b(dating|match|matches|reply|respond)\b`,
      String.raw`\bwhat\s+should\s+i\s+say\s+to\b`,
      String.raw`\bhelp\s+me\s+(reply|respond|talk|chat)\s+(to|with)\b`,
      String.raw`\b(dating|match)\s*(coach|tips?|advice|help)\b`,
    ],
    datingCoach,
  ),
  rule(
    "dating_status",
    "Checking dating matches...",
    [String.raw`\b(my|show|check|see)\s*(dating)?\s*(match|matches)\b`, String.raw`\bwho\s+(matched|likes|liked)\s+(me|with me)\b`, String.raw`\b(dating|match)\s*(status|update|overview)\b`],
    datingStatus,
  ),
  rule(
    "autoreply_on",
    "Enabling auto-reply...",
    [String.raw`\b(answer|reply to)\s*(my\s+)?(messages?|texts?|imessages?)\s*(for me|automatically)?\b`, String.raw`\bgod\s*mode\b`],
    async (_t, ctx) => {
      await ctx.imessage.startMonitor();
      return "Auto-reply enabled. I'll reply to whitelisted contacts automatically. You can manage contacts in Settings → Messages.";
    },
    [TURN_ON, ANSWER_FOR_ME],
  ),
  // Every ask to turn it off comes ahead of the list.
  rule(
    "autoreply_off",
    "Disabling auto-reply...",
    [],
    async (_t, ctx) => {
      await ctx.imessage.stopMonitor();
      return "Auto-reply disabled. I'll stop replying to messages.";
    },
    [TURN_OFF],
  ),
  rule("import_contacts", "Importing contacts...", [String.raw`\b(import|sync|load)\s*(my\s+)?(contacts?|address\s*book|phone\s*book)\b`], importContacts),
];
