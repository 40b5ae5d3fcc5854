// The recent screen observations: the observer client fills the list; the system prompt, the
// proactive alerts and the dream memory read it and hear of each new one.
import { STORAGE_KEYS, type PageStorage } from "./storageKeys";

export interface Observation {
  timestamp: number;
  app: string;
  url?: string;
  summary: string;
  resolution: string;
  // The model that described the glance, as the server named it in its answer; rows read back
  // from the backend's store do not say.
  model?: string;
}

export const MAX_OBSERVATIONS = 10;

// The page's one list; the observer client fills it, the readers are handed it. Each new list is
// kept in the page's storage too.
export interface Observations {
  recent(): Observation[];
  // Replaces the list (the backend's rows at start-up); subscribers are not called.
  replace(list: Observation[]): void;
  // Puts a new observation first, stores the list and tells the subscribers.
  add(observation: Observation): void;
  subscribe(subscriber: (observation: Observation) => void): () => void;
  // Why no glance can be described now (no model to describe it with), for the indicator to say;
  // null once one is described again. 
  problem(): string | null;
  setProblem(problem: string | null): void;
  subscribeProblem(subscriber: () => void): () => void;
}

export function createObservations(storage: Pick<PageStorage, "writeJson">): Observations {
  let recent: Observation[] = [];
  let problem: string | null = null;
  const subscribers = new Set<(observation: Observation) => void>();
  const problemSubscribers = new Set<() => void>();
  return {
    problem: () => problem,
    setProblem(next) {
      if (next === problem) return;
      problem = next;
      for (const subscriber of Array.from(problemSubscribers)) {
        try {
          subscriber();
        } catch (error) {
          console.error("[Quor Observer] Subscriber failed:", error);
        }
      }
    },
    subscribeProblem(subscriber) {
      problemSubscribers.add(subscriber);
      return () => problemSubscribers.delete(subscriber);
    },
    recent: () => recent,
    replace(list) {
      recent = list.slice(0, MAX_OBSERVATIONS);
    },
    add(observation) {
      recent = [observation, ...recent].slice(0, MAX_OBSERVATIONS);
      storage.writeJson(STORAGE_KEYS.observations, recent);
      for (const subscriber of Array.from(subscribers)) {
        try {
          subscriber(observation);
        } catch (error) {
          console.error("[Quor Observer] Subscriber failed:", error);
        }
      }
    },
    subscribe(subscriber) {
      subscribers.add(subscriber);
      return () => subscribers.delete(subscriber);
    },
  };
}
