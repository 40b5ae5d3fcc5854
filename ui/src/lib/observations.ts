// The recent screen observations: the observer client fills the list; the system prompt, the
// proactive alerts and the dream memory read it and hear of each new one.
import { STORAGE_KEYS, writeJson } from "./storage";

export interface Observation {
  timestamp: number;
  app: string;
  url?: string;
  summary: string;
  resolution: string;
}

export const MAX_OBSERVATIONS = 10;

let recent: Observation[] = [];
const subscribers = new Set<(observation: Observation) => void>();

export function recentObservations(): Observation[] {
  return recent;
}

// Replaces the list (the backend's rows at start-up); subscribers are not called.
export function replaceObservations(list: Observation[]): void {
  recent = list.slice(0, MAX_OBSERVATIONS);
}

// Puts a new observation first, stores the list and tells the subscribers.
export function addObservation(observation: Observation): void {
  recent = [observation, ...recent].slice(0, MAX_OBSERVATIONS);
  writeJson(STORAGE_KEYS.observations, recent);
  for (const subscriber of Array.from(subscribers)) {
    try {
      subscriber(observation);
    } catch (error) {
      console.error("[Quor Observer] Subscriber failed:", error);
    }
  }
}

export function subscribeObservations(subscriber: (observation: Observation) => void): () => void {
  subscribers.add(subscriber);
  return () => subscribers.delete(subscriber);
}

export function resetObservations(): void {
  recent = [];
  subscribers.clear();
}
