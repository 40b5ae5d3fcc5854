// Social: how the user writes in this session (style) and how they seem (mood). Kept in memory
// only; a session ends after 30 quiet minutes.
import type { CognitiveBus } from "./bus";

export type Style = "standard" | "terse" | "verbose" | "urgent";
export type Mood = "neutral" | "frustrated" | "positive" | "stressed";

export interface SocialState {
  messageLengths: number[];
  responseLatencies: number[];
  questionCount: number;
  messageCount: number;
  editCount: number;
  sessionStart: number;
  lastMessageTime: number;
  style: Style;
  mood: Mood;
}

const SESSION_GAP_MS = 1_800_000;
const LATENCY_GAP_MS = 300_000;
const mean = (list: number[]) => (list.length ? list.reduce((a, b) => a + b, 0) / list.length : 0);

const defaults = (): SocialState => {
  const now = Date.now();
  return {
    messageLengths: [],
    responseLatencies: [],
    questionCount: 0,
    messageCount: 0,
    editCount: 0,
    sessionStart: now,
    lastMessageTime: now,
    style: "standard",
    mood: "neutral",
  };
};

export function styleOf(lengths: number[]): Style {
  if (lengths.length < 2) return "standard";
  const all = mean(lengths);
  const newest = mean(lengths.slice(-3));
  if (newest < 20) return "terse";
  if (newest > 200) return "verbose";
  if (all > 50 && newest < 0.4 * all) return "urgent";
  return "standard";
}

export function moodOf(s: Pick<SocialState, "style" | "editCount" | "responseLatencies">): Mood {
  if (s.style === "urgent" || (s.style === "terse" && s.editCount > 2)) return "frustrated";
  if (s.style === "verbose" && s.editCount === 0) return "positive";
  const lat = s.responseLatencies;
  if (lat.length >= 4 && mean(lat.slice(-2)) > 2 * mean(lat.slice(0, -2))) return "stressed";
  return "neutral";
}

export type Social = ReturnType<typeof createSocial>;

export function createSocial(bus: CognitiveBus) {
  let state: SocialState = defaults();

  function social(): SocialState {
    return state;
  }

  function initSocial(): void {
    state = defaults();
    console.log("[Quor Social] Initialized | Style: standard");
  }

  function socialActivity(): void {
    if (Date.now() - state.lastMessageTime > SESSION_GAP_MS) state = defaults();
  }

  function socialMessage(text: string): void {
    const now = Date.now();
    state.messageLengths = [...state.messageLengths, text.length].slice(-10);
    if (state.messageCount > 0 && now - state.lastMessageTime < LATENCY_GAP_MS) {
      state.responseLatencies = [...state.responseLatencies, now - state.lastMessageTime].slice(-10);
    }
    state.lastMessageTime = now;
    state.messageCount += 1;
    if (text.includes("?")) state.questionCount += 1;
    state.style = styleOf(state.messageLengths);
    state.mood = moodOf(state);
    bus.emit("social_state", { style: state.style, mood: state.mood });
  }

  return { social, initSocial, socialActivity, socialMessage };
}
