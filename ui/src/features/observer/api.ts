// The observer's backend commands and events. Outside the window there is no observer: the page
// asks `inWindow` before it subscribes or switches anything.
import type { AnswerOf, CommandClient, EventListen } from "../../lib/commandClient";

export interface StoredGlance {
  app: string;
  url: string | null;
  summary: string;
  resolution: number;
  tags: null;
}

export interface ObserverApi {
  inWindow(): boolean;
  store(glance: StoredGlance): AnswerOf<"observer_store">;
  recent(limit: number): AnswerOf<"observer_recent">;
  start(): AnswerOf<"observer_start">;
  stop(): AnswerOf<"observer_stop">;
  status(): AnswerOf<"observer_status">;
  configure(interval: number | null, enabled: boolean | null): AnswerOf<"observer_configure">;
  listen: EventListen;
}

export function createObserverApi(client: Pick<CommandClient, "call" | "inShell" | "listen">): ObserverApi {
  return {
    inWindow: () => client.inShell,
    store: (glance) => client.call("observer_store", { ...glance }),
    recent: (limit) => client.call("observer_recent", { limit }),
    start: () => client.call("observer_start"),
    stop: () => client.call("observer_stop"),
    status: () => client.call("observer_status"),
    configure: (interval, enabled) => client.call("observer_configure", { interval, enabled }),
    listen: (event, handler) => client.listen(event, handler),
  };
}
