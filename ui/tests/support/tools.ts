// A tools object for tests whose approval prompt, agent restrictions and action-log clock a test
// may swap while it runs (each is asked at the moment of use, as the page's own are).
import { createTools, type AgentTools, type Approver, type Tools } from "../../src/features/tools";
import type { ToolOutcomeEvent } from "../../src/features/tools";
import type { ModelClient } from "../../src/lib/ollama";
import { modelsAt } from "./page-env";
import { windowCommandClient } from "../../src/lib/bridge";
import { commands as windowCommands, type Commands } from "../../src/lib/commands";
import type { CommandClient } from "../../src/lib/commandClient";
import { windowStorage } from "../../src/lib/storage";
import type { PageStorage } from "../../src/lib/storageKeys";

// What compose hands the tools; a test that gives none reaches the page-like globals it set up.
export interface ToolsHanded {
  commands: Commands;
  mode: CommandClient["mode"];
  storage: PageStorage;
}

export const windowHanded: ToolsHanded = { commands: windowCommands, mode: () => windowCommandClient.mode(), storage: windowStorage };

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
  handed: ToolsHanded = windowHanded,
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
