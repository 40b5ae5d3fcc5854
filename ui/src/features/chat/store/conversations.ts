// Conversations live in the backend's conversation store; outside the window, or when a store
// command fails, the page's own list under quor_conversations holds them instead.
import { errorText } from "../../../lib/errors";
import { STORAGE_KEYS, type PageStorage } from "../../../lib/storageKeys";
import type { ConversationCommands } from "../api";
import { newId, type Conversation, type Message } from "../types";

// Where a save went: to the backend (or, outside the window, to the page's list, which is the store
// there), or, with the backend's reason, only to the page's list in its stead.
export type SaveOutcome = { ok: true } | { ok: false; reason: string };

interface StoredMessage extends Omit<Message, "timestamp"> {
  timestamp: string;
}

interface ListedConversation {
  id: string;
  title: string;
  createdAt: string;
}

function toDate(value: unknown): Date {
  const date = value instanceof Date ? value : new Date(typeof value === "string" || typeof value === "number" ? value : NaN);
  return Number.isNaN(date.getTime()) ? new Date() : date;
}

const ROLES = new Set(["user", "assistant", "system"]);

const CUT_REASONS = new Set(["stopped", "error", "idle", "closed"]);

// A stored cut as this version reads it: the reason it knows (an unknown one reads as an error),
// with the server's words when they are text. Earlier versions stored a stop as `stopped: true`.
function reviveCut(m: Record<string, unknown>): Message["cut"] {
  const cut = m.cut as { reason?: unknown; error?: unknown } | undefined;
  if (cut && typeof cut === "object") {
    const reason = CUT_REASONS.has(cut.reason as string) ? (cut.reason as NonNullable<Message["cut"]>["reason"]) : "error";
    return typeof cut.error === "string" ? { reason, error: cut.error } : { reason };
  }
  return m.stopped === true ? { reason: "stopped" } : undefined;
}

// Stored messages come back as they were written, but a record damaged on disk or written by
// another version must not break the view: one without a known role is left out, and a content
// that is not text reads as empty. No loaded answer is still being written: one stored while it
// was (the page went mid-send) comes back with what had streamed, cut off by the close.
function reviveMessages(value: unknown): Message[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((m): m is Record<string, unknown> => !!m && typeof m === "object" && ROLES.has(m.role as string))
    .map(({ streaming, thinking: _, ...m }) => {
      const { stopped: __, ...rest } = m;
      const message: Message = {
        ...(rest as unknown as Message),
        id: typeof m.id === "string" && m.id ? m.id : newId(),
        content: typeof m.content === "string" ? m.content : "",
        timestamp: toDate(m.timestamp),
      };
      const cut = reviveCut(m);
      if (cut) message.cut = cut;
      else delete message.cut;
      if (streaming === true && m.role === "assistant" && cut?.reason !== "stopped") {
        message.cut = cut ?? { reason: "closed" };
        message.failed = true;
      }
      return message;
    });
}

// The stored text of a conversation's messages; anything but a JSON list reads as no messages.
export function parseMessages(text: unknown): Message[] {
  if (typeof text !== "string") return reviveMessages(text);
  try {
    return reviveMessages(JSON.parse(text));
  } catch {
    return [];
  }
}

function serialiseMessages(messages: Message[]): StoredMessage[] {
  return messages.map((m) => ({ ...m, timestamp: toDate(m.timestamp).toISOString() }));
}

function reviveConversation(value: Record<string, unknown>): Conversation {
  return {
    id: String(value.id ?? ""),
    title: typeof value.title === "string" ? value.title : "",
    messages: parseMessages(value.messages),
    createdAt: toDate(value.createdAt),
  };
}

export interface ConversationStore {
  // The backend's conversations, with the copies the page kept handed over again (each save's
  // outcome reported); outside the window, the page's own list.
  load(report?: (outcome: SaveOutcome) => void): Promise<Conversation[]>;
  save(conversation: Conversation): Promise<SaveOutcome>;
  remove(id: string): Promise<void>;
}

export function createConversationStore(api: ConversationCommands, storage: PageStorage): ConversationStore {
  function readLocal(): Conversation[] {
    const text = storage.readText(STORAGE_KEYS.conversations);
    if (!text) return [];
    try {
      const list = JSON.parse(text);
      if (!Array.isArray(list)) return [];
      return list.filter((c) => c && typeof c === "object").map((c) => reviveConversation(c));
    } catch {
      // An unreadable stored list reads as no conversations; the next local save replaces it.
      return [];
    }
  }

  function writeLocal(list: Conversation[]): void {
    storage.writeJson(
      STORAGE_KEYS.conversations,
      list.map((c) => ({ ...c, messages: serialiseMessages(c.messages), createdAt: toDate(c.createdAt).toISOString() })),
    );
  }

  // The copies the page kept while the backend refused them are newer than the backend's: they take
  // the place of the backend's record of the same id (or come first), and are handed to the backend
  // again; a copy leaves the page's list only once the backend has taken it.
  async function handOver(listed: Conversation[], report?: (outcome: SaveOutcome) => void): Promise<Conversation[]> {
    const kept = readLocal();
    if (kept.length === 0) return listed;
    const list = [...listed];
    for (const copy of [...kept].reverse()) {
      const at = list.findIndex((c) => c.id === copy.id);
      if (at >= 0) list[at] = copy;
      else list.unshift(copy);
    }
    for (const copy of kept) report?.(await save(copy));
    return list;
  }

  async function load(report?: (outcome: SaveOutcome) => void): Promise<Conversation[]> {
    if (!api.inShell) return readLocal();
    let listed: ListedConversation[];
    try {
      const answer = await api.listConversations();
      listed = answer;
    } catch (error) {
      console.error("[conversations] List failed:", errorText(error));
      return readLocal();
    }
    const stored = await Promise.all(
      listed.map(async (item) => {
        try {
          // The conversation asked for by the listed id is that conversation.
          const { title, messages, createdAt } = await api.getConversation(item.id);
          return reviveConversation({ id: item.id, title, messages, createdAt });
        } catch (error) {
          console.error("[conversations] Get failed:", errorText(error));
          return { id: item.id, title: item.title, messages: [], createdAt: toDate(item.createdAt) };
        }
      }),
    );
    return handOver(stored, report);
  }

  function saveLocal(conversation: Conversation): void {
    const list = readLocal();
    const at = list.findIndex((c) => c.id === conversation.id);
    if (at >= 0) list[at] = conversation;
    else list.unshift(conversation);
    writeLocal(list);
  }

  async function save(conversation: Conversation): Promise<SaveOutcome> {
    if (!api.inShell) {
      saveLocal(conversation);
      return { ok: true };
    }
    try {
      await api.saveConversation({
        id: conversation.id,
        title: conversation.title,
        messages: JSON.stringify(serialiseMessages(conversation.messages)),
        createdAt: toDate(conversation.createdAt).toISOString(),
      });
    } catch (error) {
      const reason = errorText(error, "the conversation store did not answer");
      console.error("[conversations] Save failed:", reason);
      saveLocal(conversation);
      return { ok: false, reason };
    }
    // The backend has it now: the page's copy, if one was kept, is no longer needed.
    dropLocal(conversation.id);
    return { ok: true };
  }

  function dropLocal(id: string): void {
    const list = readLocal();
    if (list.some((c) => c.id === id)) writeLocal(list.filter((c) => c.id !== id));
  }

  async function remove(id: string): Promise<void> {
    if (api.inShell) {
      try {
        await api.deleteConversation(id);
        // A copy the page kept for the backend must not bring it back at the next start.
        dropLocal(id);
        return;
      } catch (error) {
        console.error("[conversations] Delete failed:", errorText(error));
      }
    }
    writeLocal(readLocal().filter((c) => c.id !== id));
  }

  return { load, save, remove };
}
