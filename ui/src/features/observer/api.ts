// The observer's backend commands and events. Outside the window there is no observer: the page
// asks `inWindow` before it subscribes or switches anything.
import type { BridgeEvent, CommandClient } from "../../lib/commandClient";

export interface StoredGlance {
  app: string;
  url: string | null;
  summary: string;
  resolution: number;
  tags: null;
}

export interface ObserverApi {
  inWindow(): boolean;
  store(glance: StoredGlance): Promise<unknown>;
  recent(limit: number): Promise<unknown>;
  start(): Promise<unknown>;
  stop(): Promise<unknown>;
  status(): Promise<unknown>;
  configure(interval: number | null, enabled: boolean | null): Promise<unknown>;
  listen<T = unknown>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<() => void>;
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
