// The one backend command the dream memory sends: the backend's memory, read as one of the
// experiences the cycles consolidate. Outside the window there is no backend memory to read.
import type { CommandAnswers, CommandClient } from "../../lib/commandClient";

export interface DreamApi {
  backendMemory(): Promise<CommandAnswers["memory_read"] | null>;
}

export function createDreamApi(client: Pick<CommandClient, "call" | "inShell">): DreamApi {
  return {
    backendMemory: async () => (client.inShell ? client.call("memory_read", {}) : null),
  };
}
