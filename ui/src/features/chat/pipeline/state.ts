// What the chat view draws: the chat's state as one snapshot.
import type { Conversation, FollowUpChip } from "../types";
import type { Mode, RoutePreference } from "./seams";

export type Presence = "idle" | "thinking" | "listening" | "focused" | "happy" | "excited";

export interface LoopTaskRow {
  id: string;
  goal: string;
  status: string;
  priority: number;
  step_count: number;
  max_steps: number;
  created_at: string;
  result?: string;
}

export interface ChatState {
  conversations: Conversation[];
  selectedId: string | null;
  input: string;
  sending: boolean;
  mode: Mode;
  preference: RoutePreference;
  chosenTier: string | null;
  customModel: string | null;
  chips: FollowUpChip[];
  presence: Presence;
  canvas: string | null;
  canvasOpen: boolean;
  loopTasks: LoopTaskRow[];
  // Why the backend refused the last save, while it does: the conversations are then kept only in
  // the page's own storage until a save gets through.
  storeProblem: string | null;
}
