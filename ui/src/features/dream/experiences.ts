// What the dream cycles consolidate: recent tool actions, heartbeat findings, observations,
// conversations and the backend's memory, each as a short text with the names it mentions.
import { readHeartbeatFindings } from "../../lib/heartbeatTasks";
import type { Observation } from "../../lib/observations";
import { STORAGE_KEYS } from "../../lib/storageKeys";
import type { DreamApi } from "./api";
import type { DreamStorage, Experience } from "./types";

export interface LoggedAction {
  tool: string;
  args: Record<string, string>;
  result: string;
  success: boolean;
  timestamp: number;
}

// The tools feature owns the action log; the page hands its reader in.
export type ActionSource = (count: number) => LoggedAction[];

const unique = (list: string[]) => Array.from(new Set(list.filter((e) => e)));

export function namesIn(text: string): string[] {
  return unique([
    ...(text.match(/\b[A-Z][a-z]{2,}\b/g) ?? []),
    ...(text.match(/\+?\d[\d-]{8,}/g) ?? []),
    ...Array.from(text.matchAll(/[\w./~-]+\.(ts|js|py|rs|md|json)/g), (m) => m[0]),
  ]);
}

function fromActions(since: number, actions: ActionSource): Experience[] {
  return actions(200)
    .filter((a: Partial<LoggedAction> | null) => a && a.success && typeof a.timestamp === "number" && a.timestamp > since)
    .map((a) => {
      // The log is read back from storage as it was written, by this version or an older one.
      const args = (a.args as Partial<LoggedAction["args"]> | undefined) ?? {};
      const shortArgs = Object.entries(args)
        .filter(([, v]) => String(v).length < 100)
        .map(([k, v]) => `${k}=${String(v).slice(0, 50)}`);
      const time = new Date(a.timestamp).toLocaleTimeString();
      const text =
        `[${time}] Used tool "${a.tool}"` + (shortArgs.length ? ` (${shortArgs.join(", ")})` : "") + ": " + String((a.result as string | undefined) ?? "").slice(0, 200);
      const files = typeof args.command === "string" ? Array.from(args.command.matchAll(/[\w./~-]+\.(ts|js|py|rs|md|json|yaml|toml)/g), (m) => m[0]) : [];
      return { source: "action_log" as const, timestamp: a.timestamp, text, entities: unique([a.tool, args.to ?? "", args.contact ?? "", ...files]) };
    });
}

function fromHeartbeat(since: number, storage: DreamStorage): Experience[] {
  return readHeartbeatFindings(storage)
    .filter((f) => f.timestamp > since && f.result.trim())
    .map((f) => ({ source: "heartbeat" as const, timestamp: f.timestamp, text: `[${f.taskId.replace(/_/g, " ")}] ${f.result}`, entities: [] }));
}

function host(address: string | undefined): string {
  if (!address) return "";
  try {
    return new URL(address).hostname;
  } catch {
    // An address that is no URL adds no host to the entities.
    return "";
  }
}

function fromObservations(since: number, observations: () => Observation[]): Experience[] {
  return observations()
    .filter((o) => o.timestamp > since)
    .map((o) => ({
      source: "observation" as const,
      timestamp: o.timestamp,
      text: `[Observed: ${o.app}${o.url ? " @ " + o.url : ""}] ${o.summary}`,
      entities: unique([o.app, host(o.url), ...namesIn(o.summary)]),
    }));
}

// The stored conversations carry no time of their own: the newest message's time counts.
function fromConversations(since: number, storage: DreamStorage): Experience[] {
  const stored = storage.readJson<unknown>(STORAGE_KEYS.conversations, []);
  if (!Array.isArray(stored)) return [];
  const out: Experience[] = [];
  for (const c of stored as ({ messages?: unknown; timestamp?: unknown } | null)[]) {
    const messages = Array.isArray(c?.messages) ? (c.messages as ({ role?: unknown; content?: unknown; timestamp?: unknown } | null)[]) : [];
    const times = [c?.timestamp, ...messages.map((m) => m?.timestamp)]
      .map((t) => (typeof t === "number" ? t : typeof t === "string" ? Date.parse(t) : NaN))
      .filter((t) => Number.isFinite(t));
    if (times.length === 0) continue;
    const at = Math.max(...times);
    if (at <= since) continue;
    const text = messages
      .filter((m) => typeof m?.content === "string")
      .map((m) => `${String(m?.role)}: ${String(m?.content).slice(0, 300)}`)
      .join("\n");
    if (text) out.push({ source: "conversation", timestamp: at, text, entities: namesIn(text) });
  }
  return out;
}

async function fromBackendMemory(api: DreamApi): Promise<Experience[]> {
  const memory = await api.backendMemory();
  if (!memory || typeof memory !== "object") return [];
  const now = Date.now();
  const out: Experience[] = [];
  for (const [category, entries] of Object.entries(memory)) {
    if (!Array.isArray(entries) || entries.length === 0) continue;
    const text = `[Known: ${category.replace(/_/g, " ")}] ${entries.map(String).join("; ")}`;
    out.push({ source: "sqlite_memory", timestamp: now, text, entities: namesIn(text) });
  }
  return out;
}

// Where the experiences are read from: the tools' action log and the observer's list (the page's
// own), the page's storage and the backend's memory.
export interface ExperienceSources {
  actions: ActionSource;
  observations: () => Observation[];
  storage: DreamStorage;
  api: DreamApi;
}

export async function recentExperiences(since: number, { actions, observations, storage, api }: ExperienceSources): Promise<Experience[]> {
  const readers: ((since: number) => Experience[])[] = [
    (from) => fromActions(from, actions),
    (from) => fromHeartbeat(from, storage),
    (from) => fromObservations(from, observations),
    (from) => fromConversations(from, storage),
  ];
  const sync = readers.flatMap((read) => {
    try {
      return read(since);
    } catch {
      // one unreadable source leaves the others to dream on
      return [];
    }
  });
  // without the backend's memory the cycle works on the page's own sources
  const backend = await fromBackendMemory(api).catch(() => []);
  return [...sync, ...backend].sort((a, b) => a.timestamp - b.timestamp);
}
