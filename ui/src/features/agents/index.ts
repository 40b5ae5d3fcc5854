export {
  AGENT_DEFINITIONS,
  AGENT_KEYWORDS,
  AGENT_ORDER,
  agentDefinition,
  bestAgent,
  teamMatches,
  type AgentDefinition,
  type AgentName,
} from "./definitions";
export { isComplexRequest, COMPLEX_PHRASES, SMALL_TALK_PHRASES } from "./complex";
export {
  runTeam,
  runSet,
  runSubtask,
  handOff,
  merge,
  cleanResult,
  readDecomposition,
  decompositionPrompt,
  AGENT_TIMEOUT_MS,
  MAX_HANDOFFS,
  type Subtask,
  type TeamRunResult,
  type TeamContext,
  type TeamDeps,
  type AgentToolOutcome,
} from "./team";
export { createAgentsApi, type AgentsApi } from "./api";
export {
  createOrchestrator,
  chooseModel,
  NO_MODEL_TEXT,
  mapOrchestration,
  normaliseStatus,
  workerPermission,
  OrchestrationRefused,
  WORKER_TOOLS,
  type OrchestrationSummary,
  type OrchestratorDeps,
} from "./orchestrator";
