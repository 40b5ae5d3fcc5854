// The chat's intent rules, sub-agent team and orchestrator branch, composed from the intent and
// agents features with the tools feature's policy, approval prompt and executor, and the session
// module's access token.
import type { ChatSeams } from "../features/chat";
import { createIntent } from "../features/intent";
import { agentDefinition, createOrchestrator, isComplexRequest, runTeam, teamMatches } from "../features/agents";
import { askApproval, executeCalls, mayRun, parseTags, permissionOf, recordAction, setAgentTools } from "../features/tools";
import { validAccessToken } from "../lib/session";

// The team's tool tags run through the one executor, under the agent's own tool list and the
// tool policy; each outcome is noted in the action log as the team's.
async function runAgentTools(answer: string, agent: string) {
  const { calls } = parseTags(answer);
  if (calls.length === 0) return [];
  const { results } = await executeCalls(calls, agent);
  for (const r of results) {
    recordAction({ tool: r.tool, args: {}, result: r.output.slice(0, 200), success: r.success, approved: true, automated: true, undoable: false });
  }
  return results.map((r) => ({ tool: r.tool, success: r.success, output: r.output }));
}

export function intentSeams(): Pick<ChatSeams, "intent" | "teamMatches" | "runTeam" | "isComplexRequest" | "orchestrate"> {
  setAgentTools((name) => {
    const def = agentDefinition(name);
    return def ? { displayName: def.displayName, tools: def.tools } : null;
  });
  const intent = createIntent({ allowTool: (tool, args) => mayRun(tool, args), accessToken: () => validAccessToken() });
  const orchestrator = createOrchestrator({ permissionOf, approve: (name, args) => askApproval(name, args) });
  return {
    intent,
    teamMatches,
    runTeam: async (text, context) => {
      const team = await runTeam(text, context, { runTools: runAgentTools });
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


