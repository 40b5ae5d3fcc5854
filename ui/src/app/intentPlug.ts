// The chat's intent rules, sub-agent team and orchestrator branch, composed from the intent and
// agents features with the tools feature's policy, approval prompt and executor, and the page's
// dating object.
import type { ChatSeams } from "../features/chat";
import { createIntent } from "../features/intent";
import { agentDefinition, createAgentsApi, createOrchestrator, isComplexRequest, runTeam, teamMatches } from "../features/agents";
import { parseTags, type AgentTools, type Approvals, type Tools } from "../features/tools";
import type { CommandClient } from "../lib/commandClient";
import type { Commands } from "../lib/commands";
import type { IMessage } from "../lib/imessage";
import type { ModelClient } from "../lib/ollama";
import type { ModelRoles } from "../lib/tiers";
import type { PermissionsRequests } from "../lib/permissionsRequest";
import type { DatingCalls } from "../lib/dating";

// The executor's agent restrictions: each team member's own tool list.
export const teamTools: AgentTools = (name) => {
  const def = agentDefinition(name);
  return def ? { displayName: def.displayName, tools: def.tools } : null;
};

// The team's tool tags run through the one executor, under the agent's own tool list and the
// tool policy; each outcome is noted in the action log as the team's.
async function runAgentTools(tools: Tools, answer: string, agent: string) {
  const { calls } = parseTags(answer);
  if (calls.length === 0) return [];
  const { results } = await tools.executeCalls(calls, agent);
  for (const r of results) {
    tools.actions.record({ tool: r.tool, args: {}, result: r.output.slice(0, 200), success: r.success, approved: true, automated: true, undoable: false });
  }
  return results.map((r) => ({ tool: r.tool, success: r.success, output: r.output }));
}

export interface IntentPlugDeps {
  tools: Tools;
  approvals: Pick<Approvals, "ask">;
  models: Pick<ModelClient, "chatOnce" | "generate" | "portForTier" | "listModels">;
  permissions: Pick<PermissionsRequests, "request">;
  dating: DatingCalls;
  commands: CommandClient;
  wrappers: Commands;
  imessage: IMessage;
  roles: Pick<ModelRoles, "tierForRole">;
  // The window's session storage, where the rules keep a message's frame for this run.
  runStorage: Storage | null;
}

export function intentSeams({ tools, approvals, models, permissions, dating, commands, wrappers, imessage, roles, runStorage }: IntentPlugDeps): Pick<ChatSeams, "intent" | "teamMatches" | "runTeam" | "isComplexRequest" | "orchestrate"> {
  const intent = createIntent({
    allowTool: (tool, args) => tools.policy.mayRun(tool, args),
    wrappers,
    imessage,
    dating,
    inWindow: () => commands.inShell,
    askPermissions: (reason) => permissions.request(reason),
    session: () => runStorage,
  });
  const orchestrator = createOrchestrator({ permissionOf: (name) => tools.policy.permissionOf(name), approve: (name, args) => approvals.ask(name, args), models, api: createAgentsApi(commands) });
  return {
    intent,
    teamMatches,
    runTeam: async (text, context) => {
      const team = await runTeam(text, context, {
        generate: (prompt, options) => models.generate(prompt, options),
        portForTier: (tier) => models.portForTier(tier),
        roles,
        runTools: (answer, agent) => runAgentTools(tools, answer, agent),
      });
      return { finalAnswer: team.finalResponse, agents: team.agentsUsed, durationMs: team.totalDurationMs };
    },
    isComplexRequest: (text) => isComplexRequest(text) && orchestrator.mayOffer(),
    orchestrate: async (text) => {
      const result = await orchestrator.orchestrate(text);
      return {
        finalResponse: result.finalResponse,
        agentsUsed: result.agentsUsed,
        durationMs: result.durationMs,
        subtaskDescriptions: result.subtaskResults.map((s) => s.description),
      };
    },
  };
}

