// Circadian rhythm: which hours the user is active, learnt from the activity counts, and the phase
// of the day with the tone the system prompt takes from it.
import { STORAGE_KEYS } from "../../lib/storageKeys";
import type { CognitiveBus } from "./bus";
import type { StateStore } from "./state";

export type Phase = "dawn" | "morning" | "midday" | "afternoon" | "evening" | "night" | "deep_night";

export const TONE: Record<Phase, string> = {
  dawn: "Be warm and energetic. It's the start of the day — help the user get oriented.",
  morning: "Be productive and focused. The user is in work mode.",
  midday: "Be brief and efficient. The user may be taking a break or in meetings.",
  afternoon: "Be supportive and steady. Afternoon energy — help maintain focus.",
  evening: "Be relaxed and reflective. The workday is winding down.",
  night: "Be gentle and soft. Keep responses short. The user is winding down.",
  deep_night: "Minimal responses only. The user may be working late — be supportive but brief.",
};

export interface CircadianState {
  wakeHour: number;
  peakHour: number;
  windDownHour: number;
  sleepHour: number;
  interactionsByHour: number[];
  daysTracked: number;
  lastPhase: Phase;
}

const defaults = (): CircadianState => ({
  wakeHour: 7,
  peakHour: 10,
  windDownHour: 18,
  sleepHour: 23,
  interactionsByHour: new Array(24).fill(0),
  daysTracked: 0,
  lastPhase: "morning",
});

export function phaseOf(hour: number, s: Pick<CircadianState, "wakeHour" | "windDownHour" | "sleepHour">): Phase {
  if (hour < s.wakeHour) return "deep_night";
  if (hour < s.wakeHour + 2) return "dawn";
  if (hour < 12) return "morning";
  if (hour < 14) return "midday";
  if (hour < s.windDownHour) return "afternoon";
  if (hour < s.sleepHour) return "evening";
  return "night";
}

export type Circadian = ReturnType<typeof createCircadian>;

export function createCircadian(bus: CognitiveBus, store: StateStore) {
  let state: CircadianState = defaults();

  function circadian(): CircadianState {
    return state;
  }

  function currentPhase(): Phase {
    return phaseOf(new Date().getHours(), state);
  }

  function initCircadian(): void {
    state = store.load(STORAGE_KEYS.circadian, defaults, "[Quor Circadian]");
    if (state.interactionsByHour.length !== 24 || state.interactionsByHour.some((n) => typeof n !== "number")) {
      state.interactionsByHour = new Array(24).fill(0);
    }
    const phase = currentPhase();
    console.log(`[Quor Circadian] Initialized | Phase: ${phase}`);
    if (phase !== state.lastPhase) {
      state.lastPhase = phase;
      store.save(STORAGE_KEYS.circadian, state);
      bus.emit("circadian_phase", { phase, config: TONE[phase] });
    }
  }

  function recompute(total: number): void {
    const counts = state.interactionsByHour;
    const threshold = total * 0.05;
    const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);
    const wake = range(4, 11).find((h) => counts[h] >= threshold);
    if (wake !== undefined) state.wakeHour = wake;
    let peak: number | undefined;
    for (const h of range(6, 17)) if (peak === undefined || counts[h] > counts[peak]) peak = h;
    if (peak !== undefined) state.peakHour = peak;
    const highest = Math.max(...range(6, 17).map((h) => counts[h]));
    const windDown = range(16, 22).find((h) => counts[h] < highest / 2);
    if (windDown !== undefined) state.windDownHour = windDown;
    const latest = range(18, 23)
      .reverse()
      .find((h) => counts[h] >= threshold);
    if (latest !== undefined) state.sleepHour = Math.min(23, latest + 1);
    state.daysTracked = Math.ceil(total / 20);
    console.log(
      `[Quor Circadian] Rhythm updated | Wake: ${state.wakeHour} Peak: ${state.peakHour} Wind-down: ${state.windDownHour} Sleep: ${state.sleepHour}`,
    );
  }

  function circadianActivity(): void {
    state.interactionsByHour[new Date().getHours()] += 1;
    const total = state.interactionsByHour.reduce((a, b) => a + b, 0);
    if (total >= 20 && total % 10 === 0) recompute(total);
    store.save(STORAGE_KEYS.circadian, state);
  }

  return { circadian, currentPhase, initCircadian, circadianActivity };
}
