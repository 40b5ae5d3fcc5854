// One rule of the intent fast path and what its action is handed: the policy check, the command wrappers,
// the iMessage switches and whitelist, the maker's service, the clock and the slot of a send that waits for its missing part.
import type { Commands } from "../../lib/commands";
import type { DatingCalls } from "../../lib/dating";
import type { IMessage } from "../../lib/imessage";

export interface RuleContext {
  // Runs `run` once the policy of `tool` allows the call with these arguments; refuses otherwise.
  use<T>(tool: string, args: Record<string, string>, run: () => Promise<T>): Promise<T>;
  // The command wrappers over the page's client, which `use` runs once allowed.
  wrappers: Commands;
  // The monitor switch and the whitelist the auto-reply rules change.
  imessage: RuleIMessage;
  // The page's dating object (the maker's dating service); its access token is null when signed out.
  dating: Pick<DatingCalls, "accessToken" | "request">;
  // Whether the page runs inside the window: outside it no rule is chosen.
  inWindow(): boolean;
  now(): number;
  // A send that lacked a number or a text, waiting for the user's next message.
  pending: PendingSlot;
}

export type RuleIMessage = Pick<IMessage, "readWhitelist" | "writeWhitelist" | "startMonitor" | "stopMonitor">;

export interface Rule {
  tool: string;
  description: string;
  // Tried at the rule's place in the list.
  patterns: RegExp[];
  // Asks that name this rule so plainly that they are tried before any rule's `patterns`: a word an
  // earlier rule takes ("stop", "my messages") would otherwise win over what the ask is about.
  ahead: RegExp[];
  action: (text: string, ctx: RuleContext) => Promise<string>;
}

// A send that waits for its number or its text.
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

const caseless = (patterns: string[]) => patterns.map((p) => new RegExp(p, "i"));

export const rule = (tool: string, description: string, patterns: string[], action: Rule["action"], ahead: string[] = []): Rule => ({
  tool,
  description,
  patterns: caseless(patterns),
  ahead: caseless(ahead),
  action,
});

export function failureText(error: unknown): string {
  if (typeof error === "string" && error) return error;
  if (error instanceof Error && error.message) return error.message;
  return "Unknown error";
}
