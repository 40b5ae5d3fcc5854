// The backend's parallel workers, reached only inside the window: outside it the orchestrator
// answers with one plain chat of the main model server instead.
import type { CommandClient } from "../../lib/bridge";

export interface AgentsApi {
  inWindow(): boolean;
  orchestrate(request: string): Promise<unknown>;
}

export function createAgentsApi(client: Pick<CommandClient, "call" | "mode">): AgentsApi {
  return {
    inWindow: () => client.mode() === "shell",
    orchestrate: (request) => client.call("orchestrate", { request }),
  };
}
