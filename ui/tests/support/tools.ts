// A tools object for tests whose approval prompt, agent restrictions and action-log clock a test
// may swap while it runs (each is asked at the moment of use, as the page's own are).
import { createTools, type AgentTools, type Approver, type Tools } from "../../src/features/tools";
import type { ToolOutcomeEvent } from "../../src/features/tools";
import type { ModelClient } from "../../src/lib/ollama";
import { modelsAt, outsideShell } from "./page-env";
import { createCommands, type Commands } from "../../src/lib/commands";
import type { CommandClient } from "../../src/lib/commandClient";
import type { PageStorage } from "../../src/lib/storageKeys";

// What compose hands the tools; a test that gives none has them outside the window.
export interface ToolsHanded {
  wrappers: Commands;
  mode: CommandClient["mode"];
  storage: PageStorage;
}

// What compose would hand the tools of a page with this client and storage.
export function toolsHanded({ client, storage }: { client: CommandClient; storage: PageStorage }): ToolsHanded {
  return { wrappers: createCommands(client), mode: () => client.mode(), storage };
}

export interface ToolsFixture {
  tools: Tools;
  setApprover(next: Approver): void;
  setAgentTools(next: AgentTools): void;
  setActionClock(next: () => number): void;
  outcomes: ToolOutcomeEvent[];
}

// Until a test says otherwise an "ask" is refused, no agent is restricted and the clock is real;
// the loops speak to the fixed address unless given another client.
export function toolsFixture(
  onOutcome: (event: ToolOutcomeEvent) => void = () => undefined,
  models: ModelClient = modelsAt(),
  handed: ToolsHanded = toolsHanded(outsideShell()),
): ToolsFixture {
  let approve: Approver = async () => false;
  let agents: AgentTools = () => null;
  let clock = () => Date.now();
  const outcomes: ToolOutcomeEvent[] = [];
  const tools = createTools({
    approve: (name, args) => approve(name, args),
    agentTools: (agent) => agents(agent),
    onOutcome: (event) => {
      outcomes.push(event);
      onOutcome(event);
    },
    models,
    now: () => clock(),
    ...handed,
  });
  return {
    tools,
    setApprover: (next) => void (approve = next),
    setAgentTools: (next) => void (agents = next),
    setActionClock: (next) => void (clock = next),
    outcomes,
  };
}
