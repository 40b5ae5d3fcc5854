// Confidence: the assistant's track record per domain, and how far its stated confidence is from
// how often it was right (the calibration error).
import { STORAGE_KEYS } from "../../lib/storageKeys";
import type { StateStore } from "./state";

export interface Prediction {
  timestamp: number;
  domain: string;
  correct: boolean;
  confidence: number;
}

export interface ConfidenceState {
  predictions: Record<string, Prediction[]>;
  totalCorrect: number;
  totalPredictions: number;
}

const defaults = (): ConfidenceState => ({ predictions: {}, totalCorrect: 0, totalPredictions: 0 });

export type Confidence = ReturnType<typeof createConfidence>;

export function createConfidence(store: StateStore) {
  let state: ConfidenceState = defaults();

  function initConfidence(): void {
    state = store.load(STORAGE_KEYS.confidence, defaults, "[Quor Confidence]");
    console.log(`[Quor Confidence] Initialized | Accuracy: ${(accuracy() * 100).toFixed(0)}%`);
  }

  function confidenceToolOutcome(success: boolean): void {
    const list = Array.isArray(state.predictions.tools) ? state.predictions.tools : [];
    state.predictions.tools = [{ timestamp: Date.now(), domain: "tools", correct: success, confidence: 0.7 }, ...list].slice(0, 20);
    state.totalPredictions += 1;
    if (success) state.totalCorrect += 1;
    store.save(STORAGE_KEYS.confidence, state);
  }

  function accuracy(): number {
    return state.totalPredictions > 0 ? state.totalCorrect / state.totalPredictions : 0.5;
  }

  function calibrationError(): number {
    let sum = 0;
    let domains = 0;
    for (const list of Object.values(state.predictions)) {
      if (!Array.isArray(list) || list.length < 3) continue;
      const meanConfidence = list.reduce((s, p) => s + p.confidence, 0) / list.length;
      const share = list.filter((p) => p.correct).length / list.length;
      sum += Math.abs(meanConfidence - share);
      domains++;
    }
    return sum / Math.max(1, domains);
  }

  return { initConfidence, confidenceToolOutcome, accuracy, calibrationError };
}
