// Habits: sequences of tools the user's requests run again and again, and a trust record per tool.
// The trust records are for the panel only: the tool policy alone decides what runs.
import { STORAGE_KEYS } from "../../lib/storageKeys";
import type { CognitiveBus } from "./bus";
import type { StateStore } from "./state";

export type HabitStatus = "emerging" | "forming" | "habitual";

export interface Pattern {
  id: string;
  sequence: string[];
  occurrenceCount: number;
  lastOccurrence: number;
  status: HabitStatus | string;
  timeOfDay: number;
}

export interface Trust {
  toolName: string;
  approvalCount: number;
  denialCount: number;
  autoCount: number;
  trustScore: number;
  policy: "ask" | "suggest" | "auto";
}

export interface HabitsState {
  patterns: Pattern[];
  trust: Record<string, Trust>;
  recentActions: { tool: string; timestamp: number }[];
}

const defaults = (): HabitsState => ({ patterns: [], trust: {}, recentActions: [] });

function occurrences(tools: string[], sequence: string[]): number {
  let count = 0;
  for (let i = 0; i + sequence.length <= tools.length; i++) {
    if (sequence.every((t, j) => tools[i + j] === t)) count++;
  }
  return count;
}

function statusFor(count: number, current: string): string {
  if (count >= 15) return "habitual";
  if (count >= 7) return "forming";
  if (count >= 3) return "emerging";
  return current;
}

export type Habits = ReturnType<typeof createHabits>;

export function createHabits(bus: CognitiveBus, store: StateStore) {
  let state: HabitsState = defaults();

  function habits(): HabitsState {
    return state;
  }

  function initHabits(): void {
    state = store.load(STORAGE_KEYS.habits, defaults, "[Quor Habits]");
    state.patterns = state.patterns.filter((p: Partial<Pattern> | null) => p && typeof p.id === "string" && Array.isArray(p.sequence));
    console.log(`[Quor Habits] Initialized | Patterns: ${state.patterns.length}`);
  }

  function habitsToolOutcome(tool: string, success: boolean): void {
    const now = Date.now();
    state.recentActions = [...state.recentActions, { tool, timestamp: now }].slice(-30);
    const tools = state.recentActions.map((a) => a.tool);
    if (tools.length >= 3) {
      for (const length of [2, 3]) {
        for (let i = 0; i + length <= tools.length; i++) {
          const sequence = tools.slice(i, i + length);
          const id = sequence.join("→");
          const pattern = state.patterns.find((p) => p.id === id);
          if (pattern) {
            pattern.occurrenceCount += 1;
            pattern.lastOccurrence = now;
            pattern.timeOfDay = new Date(now).getHours();
            const status = statusFor(pattern.occurrenceCount, pattern.status);
            if (status !== pattern.status) {
              pattern.status = status;
              bus.emit("habit_detected", { patternId: id, status });
              console.log(`[Quor Habits] Pattern "${id}" promoted to ${status} (${pattern.occurrenceCount})`);
            }
            continue;
          }
          const count = occurrences(tools, sequence);
          if (count >= 2) {
            state.patterns.push({ id, sequence, occurrenceCount: count, lastOccurrence: now, status: "emerging", timeOfDay: new Date(now).getHours() });
          }
        }
      }
      if (state.patterns.length > 100) {
        state.patterns = [...state.patterns].sort((a, b) => b.occurrenceCount - a.occurrenceCount).slice(0, 100);
      }
    }
    store.save(STORAGE_KEYS.habits, state);
    if (!success) return;
    const trust = state.trust[tool] ?? { toolName: tool, approvalCount: 0, denialCount: 0, autoCount: 0, trustScore: 0, policy: "ask" };
    trust.approvalCount += 1;
    const total = trust.approvalCount + trust.denialCount;
    trust.trustScore = total > 0 ? (trust.approvalCount / total) * Math.min(1, trust.approvalCount / 5) : 0;
    trust.policy = trust.trustScore >= 0.7 && trust.approvalCount >= 10 ? "auto" : trust.trustScore >= 0.3 ? "suggest" : "ask";
    state.trust[tool] = trust;
    bus.emit("trust_change", { toolName: tool, newPolicy: trust.policy, trustScore: trust.trustScore });
    store.save(STORAGE_KEYS.habits, state);
  }

  function trustList(): Trust[] {
    return Object.values(state.trust).sort((a, b) => b.trustScore - a.trustScore);
  }

  return { habits, initHabits, habitsToolOutcome, trustList };
}
