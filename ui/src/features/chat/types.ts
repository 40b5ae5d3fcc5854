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
  // The text is a failure's, not an answer.
  failed?: boolean;
  // The user stopped the answer: the text is what came before the stop.
  stopped?: boolean;
  model?: "local" | "cloud";
  orchestration?: Orchestration;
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
