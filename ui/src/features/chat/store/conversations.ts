// Conversations live in the backend's conversation store; outside the window, or when a store
// command fails, the page's own list under quor_conversations holds them instead.
import { callCommand, errorText, isShell } from "../../../lib/bridge";
import { STORAGE_KEYS, readText, writeJson } from "../../../lib/storage";
import { newId, type Conversation, type Message } from "../types";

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

// Stored messages come back as they were written, but a record damaged on disk or written by
// another version must not break the view: one without a known role is left out, and a content
// that is not text reads as empty. No loaded answer is still being written, whatever was stored
// when the page went mid-send.
function reviveMessages(value: unknown): Message[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((m): m is Record<string, unknown> => !!m && typeof m === "object" && ROLES.has(m.role as string))
    .map(({ streaming: _, ...m }) => ({
      ...(m as unknown as Message),
      id: typeof m.id === "string" && m.id ? m.id : newId(),
      content: typeof m.content === "string" ? m.content : "",
      timestamp: toDate(m.timestamp),
    }));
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

function readLocal(): Conversation[] {
  const text = readText(STORAGE_KEYS.conversations);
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
  writeJson(
    STORAGE_KEYS.conversations,
    list.map((c) => ({ ...c, messages: serialiseMessages(c.messages), createdAt: toDate(c.createdAt).toISOString() })),
  );
}

export async function loadConversations(): Promise<Conversation[]> {
  if (!isShell()) return readLocal();
  let listed: ListedConversation[];
  try {
    const answer = await callCommand<ListedConversation[]>("conversations_list");
    listed = Array.isArray(answer) ? answer : [];
  } catch (error) {
    console.error("[conversations] List failed:", errorText(error));
    return readLocal();
  }
  return Promise.all(
    listed.map(async (item) => {
      try {
        const full = await callCommand<Record<string, unknown>>("conversations_get", { id: item.id });
        return reviveConversation({ ...full, id: full?.id ?? item.id });
      } catch (error) {
        console.error("[conversations] Get failed:", errorText(error));
        return { id: item.id, title: item.title ?? "", messages: [], createdAt: toDate(item.createdAt) };
      }
    }),
  );
}

function saveLocal(conversation: Conversation): void {
  const list = readLocal();
  const at = list.findIndex((c) => c.id === conversation.id);
  if (at >= 0) list[at] = conversation;
  else list.unshift(conversation);
  writeLocal(list);
}

export async function saveConversation(conversation: Conversation): Promise<void> {
  if (isShell()) {
    try {
      await callCommand("conversations_save", {
        id: conversation.id,
        title: conversation.title,
        messages: JSON.stringify(serialiseMessages(conversation.messages)),
        createdAt: toDate(conversation.createdAt).toISOString(),
      });
      return;
    } catch (error) {
      console.error("[conversations] Save failed:", errorText(error));
    }
  }
  saveLocal(conversation);
}

export async function deleteConversation(id: string): Promise<void> {
  if (isShell()) {
    try {
      await callCommand("conversations_delete", { id });
      return;
    } catch (error) {
      console.error("[conversations] Delete failed:", errorText(error));
    }
  }
  writeLocal(readLocal().filter((c) => c.id !== id));
}
