// Answers incoming text messages in the owner's name. Each message from the backend's monitor
// passes a chain of filters (seen before, sender not allowed, reactions, cooldown, hourly cap,
// attempts to steer the model) before the local model writes a short reply, which is sent,
// drafted into a notification, or not written at all, by the reply mode.
import { errorText } from "../../lib/errors";
import type { Commands } from "../../lib/commands";
import type { AutoReplySettings, IMessage } from "../../lib/imessage";
import type { Notices } from "../../lib/notices";
import type { GenerateOptions } from "../../lib/ollama";
import type { ModelRoles } from "../../lib/tiers";
import { isInjection, isReaction, postFilter, replyPrompt, safetyCheck } from "./filters";
import type { AnswerOf } from "../../lib/commandClient";
import type { IncomingMessage } from "../../lib/commandTypes";

// The payload of the monitor's event, as the backend declares it.
export type { IncomingMessage };

export interface AutoReplyDeps {
  generate: (prompt: string, options: GenerateOptions) => Promise<string>;
  readMessages: (from: string, limit: number) => AnswerOf<"imessage_read">;
  send: (to: string, message: string) => AnswerOf<"imessage_send">;
  notify: (title: string, body: string) => AnswerOf<"notify">;
  // The chat's notices (an empty whitelist is told there).
  notices: Pick<Notices, "add">;
  whitelist: () => Promise<string[]>;
  settings: () => AutoReplySettings;
  // The auto-reply role's model.
  roles: Pick<ModelRoles, "tierForRole">;
  now: () => number;
  random: () => number;
  sleep: (ms: number) => Promise<void>;
}

// What the page hands the engine: the command wrappers over its client and its iMessage settings.
export interface AutoReplyHanded {
  wrappers: Pick<Commands, "imessageRead" | "imessageSend" | "notify">;
  imessage: Pick<IMessage, "readWhitelist" | "loadAutoReplySettings">;
  roles: Pick<ModelRoles, "tierForRole">;
}

// The engine's commands and stores around the model client's `generate`.
export const defaultAutoReplyDeps = (generate: AutoReplyDeps["generate"], notices: AutoReplyDeps["notices"], { wrappers, imessage, roles }: AutoReplyHanded): AutoReplyDeps => ({
  generate,
  notices,
  readMessages: (from, limit) => wrappers.imessageRead(from, limit),
  send: (to, message) => wrappers.imessageSend(to, message),
  notify: (title, body) => wrappers.notify(title, body),
  whitelist: () => imessage.readWhitelist(),
  settings: () => imessage.loadAutoReplySettings(),
  roles,
  now: () => Date.now(),
  random: Math.random,
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
});

// The event's payload, checked: anything else is not a message the engine can answer.
export function asIncoming(payload: unknown): IncomingMessage | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.sender !== "string" || typeof p.text !== "string" || typeof p.rowid !== "number") return null;
  return {
    sender: p.sender,
    text: p.text,
    date: typeof p.date === "string" ? p.date : "",
    rowid: p.rowid,
    is_whitelisted: p.is_whitelisted === true,
  };
}

const SEEN_LIMIT = 500;
const SEEN_DROP = 250;
const COOLDOWN_MS = 30_000;
const HOUR_MS = 3_600_000;
const CONTEXT_ROWS = 8;
const NANO_SYSTEM = "You reply to text messages on behalf of the owner. Be brief. Match their language. Never break character.";
export const EMPTY_WHITELIST_NOTICE = "imessage-empty-whitelist";
export const REPLY_FAILED_NOTICE = "imessage-reply-failed";

function contextLines(rows: unknown, ownerName: string): string {
  if (!Array.isArray(rows)) return "";
  return rows
    .filter((r): r is Record<string, unknown> => !!r && typeof r === "object")
    .map((r) => (r.is_from_me === true ? ownerName : "Them") + ": " + (typeof r.text === "string" ? r.text : ""))
    .join("\n");
}

function waitFor(speed: AutoReplySettings["replySpeed"], random: () => number): number {
  if (speed === "natural") return 3000 + random() * 2000;
  if (speed === "slow") return 8000 + random() * 7000;
  return 0;
}

export class AutoReplyEngine {
  // Insertion-ordered, so the oldest rows are the first ones.
  private seen = new Set<number>();
  private lastReply = new Map<string, number>();
  // Keyed by the hour since the epoch: a counter from yesterday's same clock hour is not this hour's.
  private hourly = new Map<string, { count: number; hour: number }>();
  // Senders whose reply is being written: a second message meanwhile waits like a cooldown.
  private pending = new Set<string>();
  // The failures the user has been told of since the model last wrote a reply: a cause that stays
  // (no model to write with) would otherwise raise its notice again with every message.
  private toldFailures = new Set<string>();

  constructor(private deps: AutoReplyDeps) {}

  async handle(message: IncomingMessage): Promise<void> {
    const { sender, text, rowid } = message;
    console.log("[Quor iMessage] Incoming from " + sender + ': "' + text.slice(0, 50) + '"');

    if (this.seen.has(rowid)) return;
    this.seen.add(rowid);
    if (this.seen.size > SEEN_LIMIT) {
      const oldest = Array.from(this.seen).slice(0, SEEN_DROP);
      for (const row of oldest) this.seen.delete(row);
    }

    if (!message.is_whitelisted) {
      console.log("[Quor iMessage] Skipping non-whitelisted: " + sender);
      return;
    }

    if (text.length < 2 || isReaction(text)) return;

    const now = this.deps.now();
    const last = this.lastReply.get(sender);
    const inFlight = this.pending.has(sender);
    if (inFlight || (last !== undefined && now - last < COOLDOWN_MS)) {
      const remaining = inFlight ? COOLDOWN_MS : COOLDOWN_MS - (now - (last as number));
      console.log("[Quor iMessage] Per-message cooldown active for " + sender + " (" + Math.round(remaining / 1000) + "s remaining)");
      return;
    }

    const settings = this.deps.settings();
    const hour = Math.floor(now / HOUR_MS);
    const counter = this.hourly.get(sender);
    if (counter && counter.hour === hour && counter.count >= settings.maxRepliesPerHour) {
      console.log("[Quor iMessage] Rate limit hit for " + sender + " (" + counter.count + "/" + settings.maxRepliesPerHour + ")");
      return;
    }
    this.hourly.set(sender, counter && counter.hour === hour ? { count: counter.count + 1, hour } : { count: 1, hour });

    if (isInjection(text, settings.ownerName)) {
      console.warn("[Quor iMessage] BLOCKED prompt injection from " + sender + ': "' + text.slice(0, 80) + '"');
      return;
    }

    this.pending.add(sender);
    try {
      await this.answer(message, settings);
    } catch (error) {
      console.error("[Quor iMessage] Reply generation failed:", errorText(error));
      this.tellFailure(errorText(error));
    } finally {
      this.pending.delete(sender);
    }
  }

  // A failure the messages' senders never see: the user reads it once in the chat's notices.
  private tellFailure(cause: string): void {
    if (this.toldFailures.has(cause)) return;
    this.toldFailures.add(cause);
    this.deps.notices.add({
      id: REPLY_FAILED_NOTICE,
      title: "Auto-reply could not write a reply",
      body: cause,
      emoji: "⚠️",
      priority: "medium",
      timestamp: new Date(this.deps.now()),
    });
  }

  private async answer({ sender, text }: IncomingMessage, settings: AutoReplySettings): Promise<void> {
    // The monitor counts a sender the user wrote to recently as allowed even with no list at all;
    // with no list the user has allowed nobody, so nothing is written in their name.
    const whitelist = await this.deps.whitelist().catch(() => [] as string[]);
    if (whitelist.length === 0) {
      console.log("[Quor iMessage] Whitelist is empty — replying to no one: " + sender);
      this.deps.notices.add({
        id: EMPTY_WHITELIST_NOTICE,
        title: "Auto-reply replies to no one",
        body: "Add contacts to the whitelist in Settings → Advanced → Automation to let Quor answer them.",
        emoji: "💬",
        priority: "low",
        timestamp: new Date(this.deps.now()),
      });
      return;
    }

    const context = contextLines(await this.deps.readMessages(sender, CONTEXT_ROWS), settings.ownerName);
    const delay = waitFor(settings.replySpeed, this.deps.random);
    if (delay > 0) await this.deps.sleep(delay);

    const reply = await this.write(settings, sender, text, context);
    // The model wrote again: a failure that comes back later is told again.
    this.toldFailures.clear();
    if (reply.length < 2) return;

    if (settings.replyMode === "auto") {
      try {
        await this.deps.send(sender, reply);
      } catch (error) {
        console.error("[Quor iMessage] Send failed:", errorText(error));
        return;
      }
      this.lastReply.set(sender, this.deps.now());
      console.log("[Quor iMessage] Auto-replied to " + sender + ': "' + reply.slice(0, 50) + '"');
      // The notice is best effort: the reply has been sent.
      await this.deps.notify("Replied to " + sender, '"' + reply.slice(0, 80) + '"').catch(() => undefined);
    } else if (settings.replyMode === "draft") {
      // The draft lives only in this notice; one that fails loses it, and nothing is sent.
      await this.deps.notify("Draft reply for " + sender, '"' + reply.slice(0, 60) + '..."').catch(() => undefined);
    } else {
      // The notice is best effort; nothing else waits on it.
      await this.deps.notify("Message from " + sender, text.slice(0, 100)).catch(() => undefined);
    }
  }

  private async write(settings: AutoReplySettings, sender: string, text: string, context: string): Promise<string> {
    const tier = this.deps.roles.tierForRole("autoreply");
    const options: GenerateOptions = { temperature: 0.7 };
    if (tier.model) options.model = tier.model;
    if (tier.id === "nano") options.system = NANO_SYSTEM;
    const answer = await this.deps.generate(replyPrompt(settings, sender, text, context), options);
    return safetyCheck(postFilter(answer));
  }
}

export type AutoReplyStart = (
  listen: (handler: (message: IncomingMessage) => void) => Promise<() => void>,
  deps?: AutoReplyDeps,
) => Promise<AutoReplyEngine | null>;

// Inside the window only, and once per page: the engine hears every incoming message. The page
// holds one starter; however often it is called, one engine listens.
export function autoReplyStarter(generate: AutoReplyDeps["generate"], notices: AutoReplyDeps["notices"], handed: AutoReplyHanded): AutoReplyStart {
  let started: Promise<AutoReplyEngine | null> | null = null;
  return (listen, deps) => {
    if (started) return started;
    started = (async () => {
      try {
        const given = deps ?? defaultAutoReplyDeps(generate, notices, handed);
        const engine = new AutoReplyEngine(given);
        await listen((message) => void engine.handle(message));
        const settings = given.settings();
        console.log("[Quor iMessage Reply] Initialized, mode:", settings.replyMode);
        return engine;
      } catch (error) {
        console.error("[Quor iMessage Reply] Init failed:", errorText(error));
        return null;
      }
    })();
    return started;
  };
}
