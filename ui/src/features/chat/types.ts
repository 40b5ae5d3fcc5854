// The records the conversation view shows and the send pipeline fills in.
export type Role = "user" | "assistant" | "system";

export interface Orchestration {
  agentsUsed: number;
  durationMs: number;
  subtaskDescriptions: string[];
}

export interface Message {
  id: string;
  role: Role;
  content: string;
  timestamp: Date;
  thinking?: boolean;
  // Set on the answer's placeholder while its send runs; gone once the send has ended.
  streaming?: boolean;
  // Not an answer the model finished: the text is a failure's, or (with `cut`) what came of the
  // answer before it failed. A failed answer is never offered to a model as its own earlier turn.
  failed?: boolean;
  // The answer ended before the model finished it: the text is what came before the cut.
  cut?: Cut;
  model?: "local" | "cloud";
  orchestration?: Orchestration;
}

// Why an answer was cut off: the user stopped it, the server reported an error (or went away)
// mid-answer, no new text came for too long, or the page closed while it was being written.
export type CutReason = "stopped" | "error" | "idle" | "closed";

export interface Cut {
  reason: CutReason;
  // The server's own words for an "error" cut.
  error?: string;
}

export interface Conversation {
  id: string;
  title: string;
  messages: Message[];
  createdAt: Date;
}

export type { Notice } from "../../lib/notices";

export interface FollowUpChip {
  text: string;
  prompt: string;
  emoji: string;
}

export function newId(): string {
  return crypto.randomUUID();
}
