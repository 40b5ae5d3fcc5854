// Every tool run of the loops and the team, newest first: 500 in memory, the newest 100 stored.
import { STORAGE_KEYS, type PageStorage } from "../../lib/storageKeys";

export interface ActionInput {
  tool: string;
  args: Record<string, string>;
  result: string;
  success: boolean;
  approved: boolean;
  automated: boolean;
  undoable: boolean;
}

export interface ActionEntry extends ActionInput {
  id: string;
  timestamp: number;
  undone: boolean;
}

export const MEMORY_LIMIT = 500;
export const STORED_LIMIT = 100;
// Arguments can be whole files or messages: each value is cut before it is kept, so the stored log
// stays small and does not hold a second copy of everything the model wrote.
export const ARG_LIMIT = 500;

function randomSuffix(): string {
  const alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  let out = "";
  for (let i = 0; i < 4; i++) out += alphabet[Math.floor(Math.random() * alphabet.length)];
  return out;
}

function boundedArgs(args: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [key, value] of Object.entries(args)) out[key] = String(value).slice(0, ARG_LIMIT);
  return out;
}

export interface ActionLog {
  load(): void;
  record(input: ActionInput): ActionEntry;
  recent(count?: number): ActionEntry[];
}

export function createActionLog(storage: PageStorage, now: () => number = () => Date.now()): ActionLog {
  let entries: ActionEntry[] = [];
  return {
    load() {
      const stored = storage.readJson<unknown>(STORAGE_KEYS.actionLog, []);
      entries = Array.isArray(stored) ? (stored.filter((e) => e && typeof e === "object") as ActionEntry[]).slice(0, MEMORY_LIMIT) : [];
    },
    record(input) {
      const timestamp = now();
      const entry: ActionEntry = {
        tool: input.tool,
        args: boundedArgs(input.args),
        result: input.result,
        success: input.success,
        approved: input.approved,
        automated: input.automated,
        undoable: input.undoable,
        id: `act_${timestamp}_${randomSuffix()}`,
        timestamp,
        undone: false,
      };
      entries = [entry, ...entries].slice(0, MEMORY_LIMIT);
      storage.writeText(STORAGE_KEYS.actionLog, JSON.stringify(entries.slice(0, STORED_LIMIT)));
      return entry;
    },
    recent: (count = 50) => entries.slice(0, count),
  };
}
