// The backend's parallel workers, reached only inside the window: outside it the orchestrator
// answers with one plain chat of the main model server instead.
import type { AnswerOf, CommandClient } from "../../lib/commandClient";

export interface AgentsApi {
  inWindow(): boolean;
  orchestrate(request: string): AnswerOf<"orchestrate">;
}

export function createAgentsApi(client: Pick<CommandClient, "call" | "inShell">): AgentsApi {
  return {
    inWindow: () => client.inShell,
    orchestrate: (request) => client.call("orchestrate", { request }),
  };
}
