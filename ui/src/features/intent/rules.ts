// The fixed, ordered rule list of the intent fast path. Each rule's patterns are tried against the
// lower-cased message; its action receives the message as typed. Every command an action runs
// that belongs to one of the model's tools goes through `ctx.use` with that tool's name, so the
// user's tool policy decides here exactly as it does in the tool loops.
import { commands as c } from "../../lib/commands";
import { datingPath } from "../../lib/endpoints";
import { otherSideStatus } from "../../lib/datingMatch";
import { readWhitelist, startMonitor, stopMonitor, writeWhitelist } from "../../lib/imessage";
import type { ServiceClient } from "../../lib/serviceClient";
import { asJson, asText, field } from "../../lib/values";
import { ToolRefused } from "./frame";
import { appleScriptString, imessageText, phoneA, phoneB, removeWords, whatsappText } from "./patterns";

export interface RuleContext {
  // Runs `run` once the policy of `tool` allows the call with these arguments; refuses otherwise.
  use<T>(tool: string, args: Record<string, string>, run: () => Promise<T>): Promise<T>;
  // The page's client of the maker's service; its access token is null when signed out.
  service: ServiceClient;
  now(): number;
  // A send that lacked a number or a text, waiting for the user's next message.
  pending: PendingSlot;
}

export interface Rule {
  tool: string;
  description: string;
  patterns: RegExp[];
  action: (text: string, ctx: RuleContext) => Promise<string>;
}

// ---- the pending send ---------------------------------------------------------------------------

export interface PendingSend {
  tool: "send_imessage";
  phone?: string;
  name?: string;
  timestamp: number;
}

export const PENDING_SEND_MS = 300_000;
export interface PendingSlot {
  get(): PendingSend | null;
  set(next: PendingSend | null): void;
}

// One slot for each intent object: its pending send and no other's.
export function pendingSlot(): PendingSlot {
  let pending: PendingSend | null = null;
  return {
    get: () => pending,
    set: (next) => void (pending = next),
  };
}

// ---- value helpers ------------------------------------------------------------------------------

const list = (value: unknown): unknown[] => {
  const parsed = asJson(value);
  return Array.isArray(parsed) ? parsed : [];
};

interface MessageRow {
  date: string;
  who: string;
  text: string;
}

function messageRows(value: unknown): MessageRow[] {
  return list(value).map((m) => ({
    date: asText(field(m, "date")),
    who: field(m, "is_from_me") === true ? "You" : asText(field(m, "sender")),
    text: asText(field(m, "text")),
  }));
}

const withDates = (rows: MessageRow[]) => rows.map((m) => `[${m.date}] ${m.who}: ${m.text}`).join("\n");
const withoutDates = (rows: MessageRow[]) => rows.map((m) => `${m.who}: ${m.text}`).join("\n");

// The outcome of several commands run together: the value, or nothing for a failure.
async function settled<T>(run: Promise<T>): Promise<{ ok: true; value: T } | { ok: false }> {
  try {
    return { ok: true, value: await run };
  } catch {
    return { ok: false };
  }
}

// ---- the maker's service (dating rules) ---------------------------------------------------------

// The client reads the session's token for each call, so one renewed after a 401 serves the calls
// that follow.
async function datingGet(service: ServiceClient, path: string): Promise<{ ok: boolean; body: unknown }> {
  const response = await service.request(datingPath(path), {
    method: "GET",
    headers: { "Content-Type": "application/json" },
    credentials: "include",
  });
  if (!response.ok) return { ok: false, body: null };
  // A body that is not JSON reads as none; callers check its shape anyway.
  return { ok: true, body: await response.json().catch(() => null) };
}

interface Match {
  id: string;
  alias: string;
  mine: string;
  theirs: string;
  score: number | null;
}

function matchesOf(body: unknown): Match[] {
  const matches = field(body, "matches");
  if (!Array.isArray(matches)) return [];
  return matches.map((m) => {
    const score = field(m, "compatibility_score");
    return {
      id: asText(field(m, "id")),
      alias: asText(field(m, "other_alias")),
      mine: asText(field(m, "my_status")),
      theirs: otherSideStatus(m),
      score: typeof score === "number" ? score : null,
    };
  });
}

const percent = (score: number) => `${Math.round(100 * score)}%`;
const texts = (value: unknown): string[] => (Array.isArray(value) ? value.map(asText).filter((t) => t !== "") : []);

function tipsText(alias: string, tips: unknown): string {
  const parts: string[] = [];
  const insights = texts(field(tips, "insights"));
  if (insights.length) parts.push([`KEY INSIGHTS about ${alias}:`, ...insights.map((t) => `• ${t}`)].join("\n"));
  const style = texts(field(tips, "style_tips"));
  if (style.length) parts.push(["COMMUNICATION STYLE:", ...style.map((t) => `• ${t}`)].join("\n"));
  const good = texts(field(tips, "good_topics"));
  if (good.length) parts.push(`GOOD TOPICS: ${good.join(", ")}`);
  const avoid = texts(field(tips, "avoid_topics"));
  if (avoid.length) parts.push(`MAYBE AVOID: ${avoid.join(", ")}`);
  const openers = texts(field(tips, "suggested_replies"));
  if (openers.length) parts.push(["SUGGESTED OPENERS:", ...openers.map((t, i) => `${i + 1}. "${t}"`)].join("\n"));
  return parts.join("\n\n");
}

async function datingCoach(text: string, ctx: RuleContext): Promise<string> {
  if (!(await ctx.service.accessToken())) return "NEEDS_MODEL_HELP: The user wants dating help but isn't signed in. Suggest they open the Dating panel.";
  try {
    const all = await datingGet(ctx.service, "matches");
    if (!all.ok) return "NEEDS_MODEL_HELP: Couldn't fetch dating matches. Suggest they check their dating profile.";
    const matches = matchesOf(all.body);
    const active = matches.filter((m) => m.mine === "accepted" && m.theirs === "accepted");
    if (active.length === 0) {
      const waiting = matches.filter((m) => m.mine === "pending").length;
      if (waiting > 0) {
        return (
          `No active conversations yet, but you have ${waiting} pending match${waiting > 1 ? "es" : ""} waiting for your response! ` +
          "Check the Dating panel to review them."
        );
      }
      return "No dating matches yet. Quor is still talking to other AIs to find compatible people. Check back soon!";
    }
    const named = /(?:say\s+to|reply\s+to|respond\s+to|talk\s+(?:to|with)|chat\s+with|about)\s+([A-Za-z]\w+)/i.exec(text)?.[1];
    const target = (named && active.find((m) => m.alias.toLowerCase().includes(named.toLowerCase()))) || active[0];

    let tips = "";
    const tipsAnswer = await datingGet(ctx.service, `matches/${target.id}/tips`);
    const tipsBody = field(tipsAnswer.body, "tips");
    if (tipsAnswer.ok && tipsBody !== undefined && tipsBody !== null) tips = tipsText(target.alias, tipsBody);

    let conversation = "";
    try {
      const chat = await datingGet(ctx.service, `matches/${target.id}/chat`);
      const messages = field(chat.body, "messages");
      if (chat.ok && Array.isArray(messages) && messages.length > 0) {
        const lines = messages.slice(-10).map((m) => `${field(m, "is_mine") === true ? "User" : target.alias}: ${asText(field(m, "body"))}`);
        conversation = "\nRECENT CONVERSATION:\n" + lines.join("\n");
      }
    } catch {
      // the conversation is extra context; the tips stand without it
    }
    const score = target.score !== null ? ` (${percent(target.score)} compatible)` : "";
    return (
      `DATING CONTEXT for ${target.alias}${score}:\n\n` +
      (tips || "No detailed tips available yet — the AI conversation may still be processing.") +
      conversation +
      "\n\nUse this context to give the user personalized dating advice. Be warm, encouraging, and specific. Suggest actual messages they could send."
    );
  } catch {
    return "NEEDS_MODEL_HELP: Error fetching dating data. Suggest they open the Dating panel to check their matches.";
  }
}

async function datingStatus(_text: string, ctx: RuleContext): Promise<string> {
  if (!(await ctx.service.accessToken())) return "Not signed in. Open Settings to sign in and set up your dating profile.";
  try {
    const all = await datingGet(ctx.service, "matches");
    if (!all.ok) {
      return "Couldn't check matches. You may need to set up your dating profile first — click the 💘 icon in the sidebar.";
    }
    const matches = matchesOf(all.body);
    if (matches.length === 0) return "No matches yet! Quor is still talking to other AIs. Check back soon.";
    const total = field(all.body, "total");
    const lines = [`DATING STATUS: ${typeof total === "number" ? total : matches.length} total matches\n`];
    const pendingOnes = matches.filter((m) => m.mine === "pending");
    const active = matches.filter((m) => m.mine === "accepted" && m.theirs === "accepted");
    const waiting = matches.filter((m) => m.mine === "accepted" && m.theirs !== "accepted");
    if (pendingOnes.length) {
      lines.push(`🆕 PENDING (${pendingOnes.length}) — waiting for your response:`);
      for (const m of pendingOnes) lines.push(`  • ${m.alias} — ${m.score !== null ? percent(m.score) : "evaluating"} compatible`);
    }
    if (active.length) {
      lines.push(`\n💬 ACTIVE (${active.length}) — you can chat:`);
      for (const m of active) lines.push(`  • ${m.alias} ${m.score !== null ? percent(m.score) : ""}`);
    }
    if (waiting.length) {
      lines.push(`\n⏳ WAITING (${waiting.length}):`);
      for (const m of waiting) lines.push(`  • ${m.alias} — waiting for their response`);
    }
    return lines.join("\n");
  } catch {
    return "Error checking dating status. Try opening the Dating panel directly.";
  }
}

// ---- whitelist rules ----------------------------------------------------------------------------

// Looking a person's phones up in Contacts is what the contacts tool does; the script is ours and
// the name goes in as an escaped string.
const phonesScript = (name: string) =>
  `tell application "Contacts" to get value of phones of (every person whose name contains ${appleScriptString(name)})`;

async function whitelistAdd(text: string, ctx: RuleContext): Promise<string> {
  const number = phoneB(text);
  if (number) {
    const entries = await readWhitelist();
    if (entries.includes(number)) return `${number} is already on the whitelist.`;
    await writeWhitelist([...entries, number]);
    return `Added ${number} to the whitelist. Quor will now auto-reply to messages from this number.`;
  }
  const name = /(?:add|whitelist|allow)\s+([A-ZÀ-Ö][a-zà-ö]+(?:\s+[A-ZÀ-Ö][a-zà-ö]+)?)/i.exec(text)?.[1];
  if (!name) return "NEEDS_MODEL_HELP: Ask the user who to add to the whitelist — a phone number or contact name.";
  const script = phonesScript(name);
  let output = "";
  try {
    output = asText(await ctx.use("contacts_search", { query: name }, () => c.scriptApplescript(script)));
  } catch (error) {
    if (error instanceof ToolRefused) throw error;
    output = "";
  }
  if (output.length > 3) {
    const found = output.split(", ")[0].trim();
    const entries = await readWhitelist();
    if (!entries.includes(found)) await writeWhitelist([...entries, found]);
    return `Added ${name} (${found}) to the whitelist.`;
  }
  return `NEEDS_MODEL_HELP: I found the name "${name}" but couldn't find their phone number in Contacts. Ask the user for the phone number.`;
}

async function whitelistRemove(text: string): Promise<string> {
  const entries = await readWhitelist();
  const number = phoneB(text);
  if (number && entries.includes(number)) {
    await writeWhitelist(entries.filter((e) => e !== number));
    return `Removed ${number} from the whitelist.`;
  }
  const word = /(?:remove|delete)\s+([A-ZÀ-Ö][a-zà-ö]+)/i.exec(text)?.[1];
  const entry = word ? entries.find((e) => e.toLowerCase().includes(word.toLowerCase())) : undefined;
  if (entry !== undefined) {
    await writeWhitelist(entries.filter((e) => e !== entry));
    return `Removed ${entry} from the whitelist.`;
  }
  return (
    "NEEDS_MODEL_HELP: I couldn't find that contact in the whitelist. Current whitelist: " +
    (entries.length ? entries.join(", ") : "(empty)") +
    ". Ask who to remove."
  );
}

async function whitelistShow(): Promise<string> {
  const entries = await readWhitelist();
  if (entries.length === 0) return "Whitelist is empty — Quor replies to no one until you add contacts to it.";
  return `Whitelist (${entries.length} contacts):\n` + entries.map((e) => `• ${e}`).join("\n");
}

const CONTACTS_EXPORT = [
  'tell application "Contacts"',
  '  set output to ""',
  "  repeat with p in every person",
  "    if (count of phones of p) > 0 then",
  '      set output to output & (name of p) & " | " & (value of first phone of p) & linefeed',
  "    end if",
  "  end repeat",
  "  return output",
  "end tell",
].join("\n");

async function importContacts(_text: string, ctx: RuleContext): Promise<string> {
  let output: string;
  try {
    output = asText(await ctx.use("contacts_search", { query: "(all people with a phone)" }, () => c.scriptApplescript(CONTACTS_EXPORT)));
  } catch (error) {
    if (error instanceof ToolRefused) throw error;
    return "Could not access Contacts.app. Grant Quor access in System Settings → Privacy → Contacts.";
  }
  if (output.trim().length < 5) return "No contacts found in Contacts.app.";
  const lines = output
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l !== "")
    .slice(0, 50);
  return (
    `Found ${lines.length} contacts with phone numbers:\n${lines.join("\n")}\n\n` +
    'Tell me which ones to add to the whitelist, or say "add all" to whitelist everyone.'
  );
}

// ---- sending ------------------------------------------------------------------------------------

async function sendIMessage(text: string, ctx: RuleContext): Promise<string> {
  const number = phoneA(text);
  const message = imessageText(text);
  if (number && message) {
    try {
      await ctx.use("send_imessage", { to: number, message }, () => c.imessageSend(number, message));
      return `Message sent to ${number}: "${message}"`;
    } catch (error) {
      if (error instanceof ToolRefused) throw error;
      return `Failed to send: ${failureText(error)}. The phone number was ${number} and the message was "${message}".`;
    }
  }
  const name = /\bto\s+([A-Z][a-zà-ö]+(?:\s+[A-Z][a-zà-ö]+)?)/.exec(text)?.[1];
  ctx.pending.set({ tool: "send_imessage", ...(number ? { phone: number } : {}), ...(name ? { name } : {}), timestamp: ctx.now() });
  if (number) {
    return `NEEDS_MODEL_HELP: I found the phone number ${number}${name ? ` (${name})` : ""} but no message content. Ask the user what they want to say.`;
  }
  if (message) {
    return `NEEDS_MODEL_HELP: I know the message ("${message}") but need a phone number. Ask the user for ${name ? `${name}'s` : "the recipient's"} phone number.`;
  }
  return (
    "NEEDS_MODEL_HELP: I need the recipient's phone number and the message to send." +
    (name ? ` The user mentioned "${name}".` : "") +
    " Ask them for both."
  );
}

export function failureText(error: unknown): string {
  if (typeof error === "string" && error) return error;
  if (error instanceof Error && error.message) return error.message;
  return "Unknown error";
}

// ---- the rules ----------------------------------------------------------------------------------

const rule = (tool: string, description: string, patterns: string[], action: Rule["action"]): Rule => ({
  tool,
  description,
  patterns: patterns.map((p) => new RegExp(p, "i")),
  action,
});

function timerOf(text: string): { seconds: number; label: string } {
  let seconds = 300;
  const duration = /(\d+)\s*(min|minute|sec|second|hour)/i.exec(text);
  if (duration) {
    const n = Number.parseInt(duration[1], 10);
    const unit = duration[2].toLowerCase();
    seconds = unit.startsWith("hour") ? n * 3600 : unit.startsWith("min") ? n * 60 : n;
  }
  const label = /(?:for|called|named)\s+"?([^"]*)/i.exec(text)?.[1]?.trim();
  return { seconds, label: label ? label : "Timer done!" };
}

export const RULES: readonly Rule[] = [
  rule(
    "read_imessages",
    "Reading your iMessages...",
    [
      String.raw`\b(read|check|show|get|see)\b.*(imessage|imessages|message|messages|texts?|sms)\b`,
      String.raw`\b(unread|latest|recent|new)\b.*(message|messages|texts?)\b`,
      String.raw`\bmy\s+(messages?|texts?|imessages?)\b`,
    ],
    async (text, ctx) => {
      const from = /from\s+(\w+)/i.exec(text)?.[1];
      const args: Record<string, string> = { limit: "10", ...(from ? { from } : {}) };
      const rows = messageRows(await ctx.use("read_imessages", args, () => c.imessageRead(from, 10)));
      return rows.length ? withDates(rows) : "No recent messages found.";
    },
  ),
  rule(
    "send_imessage",
    "Preparing to send a message...",
    [
      String.raw`\b(send|text|message)\b.*\b(to|for)\b`,
      String.raw`\b(say|tell)\s+(hi|hello|hey|thanks|goodbye)\s+(to)\b`,
      String.raw`\b(say|tell)\s+\w+\s+(to|that)\b`,
      String.raw`\bsay\s+hi\s+to\b`,
    ],
    sendIMessage,
  ),
  rule(
    "weather",
    "Checking the weather...",
    [String.raw`\b(weather|temperature|forecast|how.*(hot|cold|warm))\b`, String.raw`\bwhat.*weather\b`],
    async (text, ctx) => {
      const location = /(?:weather|forecast|temperature)\s+(?:in|for|at)\s+(.+?)(?:\?|$)/i.exec(text)?.[1]?.trim();
      return asText(await ctx.use("weather", location ? { location } : {}, () => c.weather(location)));
    },
  ),
  rule(
    "system_health",
    "Checking system status...",
    [String.raw`\b(battery|charge|power)\b`, String.raw`\b(system|mac|computer)\s*(health|status|check|info)\b`, String.raw`how.*\b(mac|computer|system)\b.*doing`],
    async (_text, ctx) => {
      const [battery, wifi, disk] = await Promise.all([
        settled(ctx.use("battery", {}, () => c.systemBattery())),
        settled(ctx.use("wifi", {}, () => c.wifiStatus())),
        settled(ctx.use("disk_space", {}, () => c.diskSpace())),
      ]);
      const parts: string[] = [];
      if (battery.ok) parts.push(`Battery: ${asText(field(asJson(battery.value), "raw"))}`);
      if (wifi.ok) parts.push(`Wi-Fi: ${asText(field(asJson(wifi.value), "network"))}`);
      if (disk.ok) parts.push(`Disk: ${asText(disk.value)}`);
      return parts.join("\n\n");
    },
  ),
  rule(
    "calendar_today",
    "Checking your calendar...",
    [
      String.raw`\b(calendar|schedule|events?|meetings?|agenda)\b.*\b(today|tomorrow|this week)\b`,
      String.raw`\bwhat.*(on|in)\s*(my)?\s*(calendar|schedule)\b`,
      String.raw`\b(my|today'?s?)\s*(calendar|schedule|events?|meetings?|agenda)\b`,
    ],
    async (_text, ctx) => asText(await ctx.use("calendar_today", {}, () => c.calendarToday())),
  ),
  rule(
    "spotify_search",
    "Searching Spotify...",
    [String.raw`\b(play|put on|listen|queue)\b.*\b(music|song|spotify|track|album|playlist)\b`, String.raw`\b(play|put on)\s+(?:some\s+)?(.+?)(?:\s+on\s+spotify)?$`],
    async (text, ctx) => {
      const rest = removeWords(text, ["play", "put on", "listen to", "on spotify", "please", "some"]);
      const query = rest.length > 2 ? rest : "chill lo-fi beats";
      return asText(await ctx.use("spotify_search", { query }, () => c.spotifyPlaySearch(query)));
    },
  ),
  rule(
    "spotify_now_playing",
    "Checking Spotify...",
    [String.raw`\b(what'?s?|which)\b.*(playing|listening|on spotify|current.*(song|track))\b`, String.raw`\bnow\s*playing\b`],
    async (_text, ctx) => `Now playing: ${asText(field(asJson(await ctx.use("spotify_now_playing", {}, () => c.spotifyNowPlaying())), "track"))}`,
  ),
  rule("spotify_next", "Skipping track...", [String.raw`\b(skip|next)\s*(song|track)?\b`], async (_t, ctx) =>
    asText(await ctx.use("spotify", { action: "next" }, () => c.spotifyControl("next"))),
  ),
  rule("spotify_pause", "Pausing music...", [String.raw`\b(pause|stop)\s*(music|song|track|spotify|playback)?\b`], async (_t, ctx) =>
    asText(await ctx.use("spotify", { action: "pause" }, () => c.spotifyControl("pause"))),
  ),
  rule("spotify_resume", "Resuming music...", [String.raw`\b(resume|unpause|continue)\s*(music|song|track|spotify|playback)?\b`], async (_t, ctx) =>
    asText(await ctx.use("spotify", { action: "play" }, () => c.spotifyControl("play"))),
  ),
  rule("set_volume", "Setting volume...", [String.raw`\b(set|change)\s*(the)?\s*volume\s*(to)?\s*(\d+)`, String.raw`\bvolume\s*(\d+)\b`], async (text, ctx) => {
    const digits = /\d+/.exec(text)?.[0];
    if (digits === undefined) return "Couldn't parse volume level.";
    const level = Number.parseInt(digits, 10);
    return asText(await ctx.use("set_volume", { level: String(level) }, () => c.systemVolumeSet(level)));
  }),
  rule("get_volume", "Checking volume...", [String.raw`\b(what'?s?|current|check)\s*(the)?\s*volume\b`], async (_t, ctx) =>
    `Current volume: ${asText(await ctx.use("get_volume", {}, () => c.systemVolumeGet()))}%`,
  ),
  rule("mute", "Muting...", [String.raw`\b(mute|silence|quiet)\b`], async (_t, ctx) =>
    asText(await ctx.use("set_volume", { level: "0" }, () => c.systemVolumeSet(0))),
  ),
  rule(
    "caffeinate",
    "Keeping your Mac awake...",
    [String.raw`\b(keep|prevent|stop|don'?t).*(awake|sleep|sleeping|turning off|screen off)\b`, String.raw`\bcaffeinate\b`, String.raw`\bstay\s*awake\b`],
    async (_t, ctx) => {
      const pid = asText(await ctx.use("caffeinate", { action: "start", reason: "User requested" }, () => c.caffeinateStart("User requested")));
      return `Mac will stay awake (caffeinate pid: ${pid}). To stop, say "let my Mac sleep".`;
    },
  ),
  rule("caffeinate_stop", "Allowing Mac to sleep...", [String.raw`\b(let|allow).*(sleep|sleeping)\b`, String.raw`\bstop\s*caffeinate\b`], async (_t, ctx) => {
    // The command line runs through the shell tool; a refusal is no "nothing to stop".
    try {
      await ctx.use("shell", { command: "pkill caffeinate" }, () => c.toolRunCommand("pkill caffeinate"));
    } catch (error) {
      if (error instanceof ToolRefused) throw error;
    }
    return "Caffeinate stopped. Your Mac can sleep again.";
  }),
  rule("dark_mode", "Toggling dark mode...", [String.raw`\b(dark|light)\s*mode\b`, String.raw`\btoggle\s*(dark|light)\b`], async (_t, ctx) =>
    asText(await ctx.use("toggle_dark_mode", {}, () => c.systemDarkModeToggle())),
  ),
  rule(
    "timer",
    "Setting timer...",
    [String.raw`\b(set|start)\s*(a)?\s*timer\b`, String.raw`\btimer\s*(for)?\s*(\d+)\s*(min|minute|sec|second|hour)`, String.raw`\b(\d+)\s*(min|minute|sec|second|hour)\s*timer\b`],
    async (text, ctx) => {
      const { seconds, label } = timerOf(text);
      return asText(await ctx.use("timer", { seconds: String(seconds), label }, () => c.setTimer(seconds, label)));
    },
  ),
  rule("list_notes", "Getting your notes...", [String.raw`\b(show|list|read|get)\s*(my)?\s*(notes?|apple\s*notes?)\b`], async (_t, ctx) =>
    asText(await ctx.use("list_notes", { limit: "10" }, () => c.notesList(10))),
  ),
  rule(
    "reminders",
    "Checking your reminders...",
    [String.raw`\b(show|list|get|check)\s*(my)?\s*(reminders?|todos?|tasks?)\b`, String.raw`\b(today'?s?|my)\s*(reminders?|todos?|tasks?)\b`],
    async (_t, ctx) => asText(await ctx.use("reminders_today", {}, () => c.remindersToday())),
  ),
  rule(
    "clipboard",
    "Reading clipboard...",
    [String.raw`\b(what'?s?|show|read)\s*(in|on)?\s*(my)?\s*(clipboard|copied)\b`, String.raw`\b(clipboard|copied)\s*(content|text)\b`],
    async (_t, ctx) => {
      const content = asText(await ctx.use("read_clipboard", {}, () => c.clipboardRead()));
      return content ? `Clipboard content:\n${content.slice(0, 2000)}` : "Clipboard is empty.";
    },
  ),
  rule(
    "screenshot",
    "Looking at your screen...",
    [
      String.raw`\b(look|see|show|what'?s?)\s*(at)?\s*(my)?\s*(screen|display|desktop)\b`,
      String.raw`\bscreenshot\b`,
      String.raw`\bwhat\s+am\s+i\s+(doing|looking\s+at|working\s+on)\b`,
    ],
    async (_t, ctx) => `Screenshot saved to: ${asText(await ctx.use("screenshot", {}, () => c.screenshot()))}`,
  ),
  rule(
    "running_apps",
    "Checking running apps...",
    [String.raw`\b(what|which)\s*(apps?|programs?|applications?)\s*(are)?\s*(running|open)\b`, String.raw`\b(running|open)\s*(apps?|programs?|applications?)\b`],
    async (_t, ctx) => {
      const names = asJson(await ctx.use("running_apps", {}, () => c.listRunningApps()));
      return `Running apps: ${Array.isArray(names) ? names.map(asText).join(", ") : asText(names)}`;
    },
  ),
  rule("spotlight", "Searching for files...", [String.raw`\b(find|search|locate|where)\s*(is|are)?\s*(the|my)?\s*(file|document|folder)`], async (text, ctx) => {
    const rest = removeWords(text, ["find", "search", "locate", "where", "is", "are", "the", "my", "file", "document", "folder", "named", "called"]);
    const query = rest || "recent";
    return asText(await ctx.use("spotlight", { query }, () => c.spotlightSearch(query, undefined)));
  }),
  rule("dnd", "Toggling Do Not Disturb...", [String.raw`\b(do\s*not\s*disturb|dnd|focus\s*mode)\b`, String.raw`\b(mute|silence)\s*(notifications?|alerts?)\b`], async (_t, ctx) =>
    asText(await ctx.use("toggle_dnd", {}, () => c.systemDndToggle())),
  ),
  rule("morning_briefing", "Getting your briefing...", [String.raw`\b(morning|daily)\s*(briefing|summary|update|report)\b`, String.raw`\bbrief\s*me\b`], async (_t, ctx) => {
    const [calendar, weather, messages, reminders] = await Promise.all([
      settled(ctx.use("calendar_today", {}, () => c.calendarToday())),
      settled(ctx.use("weather", {}, () => c.weather(undefined))),
      settled(ctx.use("read_imessages", { limit: "5" }, () => c.imessageRead(undefined, 5))),
      settled(ctx.use("reminders_today", {}, () => c.remindersToday())),
    ]);
    const sections: string[] = [];
    if (calendar.ok) sections.push(`📅 Calendar:\n${asText(calendar.value)}`);
    if (weather.ok) sections.push(`⛅ Weather: ${asText(weather.value)}`);
    if (messages.ok) {
      const rows = messageRows(messages.value);
      if (rows.length) sections.push(`💬 Recent messages:\n${withoutDates(rows)}`);
    }
    if (reminders.ok) sections.push(`✅ Reminders:\n${asText(reminders.value)}`);
    return sections.length ? sections.join("\n\n") : "All clear — nothing urgent.";
  }),
  rule(
    "speak",
    "Reading aloud...",
    [String.raw`\b(read|say|speak)\s*(this|that|it)?\s*(aloud|out\s*loud)\b`, String.raw`\bread\s*(my)?\s*(clipboard|text)\s*(aloud|out)\b`],
    async (_t, ctx) => {
      const content = asText(await ctx.use("read_clipboard", {}, () => c.clipboardRead()));
      if (!content) return "Clipboard is empty — nothing to read.";
      const spoken = content.slice(0, 500);
      await ctx.use("speak", { text: spoken }, () => c.speak(spoken, undefined));
      return `Reading aloud: "${content.slice(0, 100)}..."`;
    },
  ),
  rule("wifi", "Checking Wi-Fi...", [String.raw`\b(wi-?fi|wifi|network|internet)\s*(status|name|connected)?\b`], async (_t, ctx) =>
    `Wi-Fi network: ${asText(field(asJson(await ctx.use("wifi", {}, () => c.wifiStatus())), "network"))}`,
  ),
  rule("disk", "Checking disk space...", [String.raw`\b(disk|storage|space|how much)\s*(space|left|free|remaining|usage)?\b`], async (_t, ctx) =>
    asText(await ctx.use("disk_space", {}, () => c.diskSpace())),
  ),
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
      return asText(await ctx.use("send_whatsapp", { to, message }, () => c.whatsappSend(to, message)));
    },
  ),
  rule(
    "whatsapp_read",
    "Reading WhatsApp messages...",
    [String.raw`\b(read|check|show)\b.*\b(whatsapp|whats\s*app)\b`, String.raw`\b(whatsapp|whats\s*app)\b.*\b(messages?|chat)\b`],
    async (_t, ctx) => asText(await ctx.use("read_whatsapp", {}, () => c.whatsappRead())),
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
  rule("whitelist_remove", "Updating whitelist...", [String.raw`\b(remove|delete)\b.*\b(from\s+)?(whitelist|auto.?reply)\b`], (text) => whitelistRemove(text)),
  rule(
    "whitelist_show",
    "Checking whitelist...",
    [String.raw`\b(show|list|who.?s)\s*(on|in)\s*(the\s+)?whitelist\b`, String.raw`\bwhitelist\s*(list|status)\b`],
    () => whitelistShow(),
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
    [
      String.raw`\b(enable|turn on|start|activate)\s*(auto.?repl(y|ies|ying)|messaging|imessage\s*bot)\b`,
      String.raw`\b(answer|reply to)\s*(my\s+)?(messages?|texts?|imessages?)\s*(for me|automatically)?\b`,
      String.raw`\bgod\s*mode\b`,
    ],
    async () => {
      await startMonitor();
      return "Auto-reply enabled. I'll reply to whitelisted contacts automatically. You can manage contacts in Settings → Messages.";
    },
  ),
  rule(
    "autoreply_off",
    "Disabling auto-reply...",
    [String.raw`\b(disable|turn off|stop|deactivate)\s*(auto.?repl(y|ies|ying)|messaging|imessage\s*bot)\b`, String.raw`\bstop\s*(answering|replying)\b`],
    async () => {
      await stopMonitor();
      return "Auto-reply disabled. I'll stop replying to messages.";
    },
  ),
  rule("import_contacts", "Importing contacts...", [String.raw`\b(import|sync|load)\s*(my\s+)?(contacts?|address\s*book|phone\s*book)\b`], importContacts),
];
