// Valence: the user's mood as a polarity (-1..1) and an arousal (0..1), moved by signals from the
// chat and the tool outcomes, with a trend over the latest events.
import { STORAGE_KEYS } from "../../lib/storageKeys";
import type { CognitiveBus } from "./bus";
import type { StateStore } from "./state";

export interface ValenceEvent {
  timestamp: number;
  trigger: string;
  polarity: number;
  arousal: number;
}

export interface ValenceState {
  current: { polarity: number; arousal: number };
  trend: "stable" | "improving" | "declining";
  events: ValenceEvent[];
  consecutiveFailures: number;
  userMessageLengths: number[];
}

const defaults = (): ValenceState => ({
  current: { polarity: 0, arousal: 0 },
  trend: "stable",
  events: [],
  consecutiveFailures: 0,
  userMessageLengths: [],
});

const QUIET_MS = 300_000;
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const mean = (list: number[]) => (list.length ? list.reduce((a, b) => a + b, 0) / list.length : 0);

export type Valence = ReturnType<typeof createValence>;

export function createValence(bus: CognitiveBus, store: StateStore) {
  let state: ValenceState = defaults();

  function initValence(): void {
    state = store.load(STORAGE_KEYS.valence, defaults, "[Quor Valence]");
    // What storage holds may be damaged or an older version's.
    const current = state.current as Partial<ValenceState["current"]> | undefined;
    if (typeof current?.polarity !== "number" || typeof current.arousal !== "number") state.current = defaults().current;
    console.log(`[Quor Valence] Initialized | Polarity: ${state.current.polarity.toFixed(2)}`);
  }

  function valence(): ValenceState {
    return state;
  }

  function shiftValence(trigger: string, p: number, a: number): void {
    const now = Date.now();
    const previous = state.events.at(0);
    state.events = [{ timestamp: now, trigger, polarity: p, arousal: a }, ...state.events].slice(0, 50);
    let polarity = clamp(0.7 * state.current.polarity + 0.3 * p, -1, 1);
    let arousal = clamp(0.7 * state.current.arousal + 0.3 * a, 0, 1);
    // A mood heard of after a quiet spell has partly faded.
    if (previous && now - previous.timestamp > QUIET_MS) {
      polarity *= 0.9;
      arousal *= 0.9;
    }
    state.current = { polarity, arousal };
    if (state.events.length >= 3) {
      const recent = mean(state.events.slice(0, 3).map((e) => e.polarity));
      const beyond = state.events.length - 3;
      const older = state.events.slice(3, 6).reduce((s, e) => s + e.polarity, 0) / (beyond > 0 ? Math.min(3, beyond) : 1);
      state.trend = recent > older + 0.1 ? "improving" : recent < older - 0.1 ? "declining" : "stable";
    }
    bus.emit("valence_shift", { polarity, arousal, trigger });
    store.save(STORAGE_KEYS.valence, state);
  }

  function valenceToolOutcome(success: boolean): void {
    if (success) {
      state.consecutiveFailures = 0;
      shiftValence("tool_success", 0.2, -0.1);
    } else {
      state.consecutiveFailures += 1;
      shiftValence("tool_failure", -Math.min(0.8, 0.2 * state.consecutiveFailures), 0.3);
    }
  }

  const POSITIVE = /\b(thanks|perfect|great|awesome|nice|exactly)\b/;
  const NEGATIVE = /\b(wrong|no|not what|why|ugh|doesn't work|broken)\b/;

  function valenceMessage(text: string): void {
    state.userMessageLengths = [...state.userMessageLengths, text.length].slice(-10);
    const lengths = state.userMessageLengths;
    if (lengths.length >= 4) {
      const earlier = mean(lengths.slice(0, -3));
      const newest = mean(lengths.slice(-3));
      if (earlier > 0 && newest < earlier / 2) shiftValence("terse_shift", -0.2, 0.1);
    }
    const lower = text.toLowerCase();
    if (POSITIVE.test(lower)) {
      state.consecutiveFailures = 0;
      shiftValence("positive_feedback", 0.4, -0.1);
    }
    if (NEGATIVE.test(lower)) shiftValence("negative_feedback", -0.3, 0.2);
    if (/[A-Z]{4}/.test(text) || (text.match(/!/g) ?? []).length >= 2) shiftValence("urgency_signal", -0.1, 0.4);
    store.save(STORAGE_KEYS.valence, state);
  }

  return { initValence, valence, shiftValence, valenceToolOutcome, valenceMessage };
}
