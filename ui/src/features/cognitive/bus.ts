// The event bus of a cognitive core: listeners per type, then the "*" listeners, in
// the order they registered. A listener that throws must not stop the others or the emitter.
export type CognitiveEventType =
  | "tool_outcome"
  | "user_activity"
  | "valence_shift"
  | "circadian_phase"
  | "social_state"
  | "habit_detected"
  | "trust_change";

export interface CognitiveEvent {
  type: CognitiveEventType;
  data: Record<string, unknown>;
  timestamp: number;
}

type Listener = (event: CognitiveEvent) => void;

export interface CognitiveBus {
  on(type: CognitiveEventType | "*", listener: Listener): () => void;
  emit(type: CognitiveEventType, data: Record<string, unknown>): void;
}

// The bus of one cognitive core.
export function createBus(): CognitiveBus {
  const listeners = new Map<CognitiveEventType | "*", Listener[]>();
  return {
    on(type, listener) {
      const list = listeners.get(type) ?? [];
      list.push(listener);
      listeners.set(type, list);
      return () => {
        const current = listeners.get(type) ?? [];
        listeners.set(
          type,
          current.filter((l) => l !== listener),
        );
      };
    },
    emit(type, data) {
      const event: CognitiveEvent = { type, data, timestamp: Date.now() };
      for (const listener of [...(listeners.get(type) ?? []), ...(listeners.get("*") ?? [])]) {
        try {
          listener(event);
        } catch {
          // one system's fault stays its own
        }
      }
    },
  };
}
