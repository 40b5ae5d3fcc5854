// The one backend command the dream memory sends: the backend's memory, read as one of the
// experiences the cycles consolidate. Outside the window there is no backend memory to read.
import type { CommandClient } from "../../lib/bridge";

export interface DreamApi {
  backendMemory(): Promise<unknown>;
}

export function createDreamApi(client: Pick<CommandClient, "call" | "mode">): DreamApi {
  return {
    backendMemory: async () => (client.mode() === "shell" ? client.call("memory_read", {}) : null),
  };
}
