// The backend's parallel workers for a large local request, and the page form of their result.
// Those workers run the shell and file-writing tools without asking anybody, so the request goes
// to them only as far as the user's policy for those two tools allows: never when either is
// denied, and only after the user approves when either asks.
import { callCommand, errorText, isShell } from "../../lib/bridge";
import type { ModelClient } from "../../lib/ollama";

export type Permission = "allow" | "ask" | "deny";

export interface SubtaskSummary {
  id: string;
  description: string;
  tools: string[];
  requiresCloud: boolean;
  status: "pending" | "running" | "completed" | "failed";
  result?: string;
}

export interface OrchestrationSummary {
  taskId: string;
  subtaskResults: SubtaskSummary[];
  finalResponse: string;
  agentsUsed: number;
  durationMs: number;
}

export interface OrchestratorDeps {
  permissionOf: (tool: string) => Permission;
  approve: (name: string, args: Record<string, string>) => Promise<boolean>;
  // Outside the window the request goes to the main model server as one plain chat.
  models: Pick<ModelClient, "chatOnce">;
  now?: () => number;
}

// The policy names under which the workers' shell and file-writing tools can be set.
export const WORKER_TOOLS = ["shell", "run_command", "write_file"];

// The strictest of the workers' tools; a lookup that fails counts as "deny".
export function workerPermission(permissionOf: OrchestratorDeps["permissionOf"]): Permission {
  try {
    const all = WORKER_TOOLS.map((t) => permissionOf(t));
    if (all.includes("deny")) return "deny";
    if (all.includes("ask")) return "ask";
    return "allow";
  } catch {
    return "deny";
  }
}

export class OrchestrationRefused extends Error {}

// ---- mapping ------------------------------------------------------------------------------------

type Rec = Record<string, unknown>;
const isRec = (v: unknown): v is Rec => !!v && typeof v === "object" && !Array.isArray(v);
const either = (r: Rec, camel: string, snake: string): unknown => (r[camel] !== undefined ? r[camel] : r[snake]);
const text = (v: unknown, fallback = ""): string => (typeof v === "string" ? v : fallback);
const count = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

const STATUSES = new Set(["completed", "failed", "running"]);

export function normaliseStatus(value: unknown): SubtaskSummary["status"] {
  let name: unknown = value;
  if (isRec(value)) name = Object.keys(value)[0];
  if (typeof name !== "string") return "pending";
  const lower = name.toLowerCase();
  return STATUSES.has(lower) ? (lower as SubtaskSummary["status"]) : "pending";
}

export function mapOrchestration(value: unknown): OrchestrationSummary {
  const r = isRec(value) ? value : {};
  const subtasks = either(r, "subtaskResults", "subtask_results");
  return {
    taskId: text(either(r, "taskId", "task_id")),
    subtaskResults: (Array.isArray(subtasks) ? subtasks : []).map((s) => {
      const t = isRec(s) ? s : {};
      const tools = t.tools;
      const summary: SubtaskSummary = {
        id: text(t.id),
        description: text(t.description),
        tools: Array.isArray(tools) ? tools.filter((x): x is string => typeof x === "string") : [],
        requiresCloud: either(t, "requiresCloud", "requires_cloud") === true,
        status: normaliseStatus(t.status),
      };
      if (typeof t.result === "string") summary.result = t.result;
      return summary;
    }),
    finalResponse: text(either(r, "finalResponse", "final_response")),
    agentsUsed: count(either(r, "agentsUsed", "agents_used")),
    durationMs: count(either(r, "durationMs", "duration_ms")),
  };
}

// ---- outside the window: one plain request ------------------------------------------------------

const BROWSER_TIMEOUT_MS = 120_000;

async function browserOrchestrate(models: Pick<ModelClient, "chatOnce">, request: string, now: () => number): Promise<OrchestrationSummary> {
  const started = now();
  const response = await models.chatOnce(
    {
      model: "gemma4",
      messages: [
        { role: "system", content: "You are Quor, a helpful AI assistant. Provide a thorough, well-structured response." },
        { role: "user", content: request },
      ],
      stream: false,
      options: { temperature: 0.7, num_ctx: 8192 },
    },
    AbortSignal.timeout(BROWSER_TIMEOUT_MS),
  );
  if (!response.ok) throw new Error(`Ollama error (${response.status})`);
  // A body that is not JSON reads as none: the run then answers "No response generated."
  const body = (await response.json().catch(() => null)) as unknown;
  const content = isRec(body) && isRec(body.message) ? body.message.content : undefined;
  const result = typeof content === "string" && content ? content : "No response generated.";
  return {
    taskId: `browser-${started}`,
    subtaskResults: [{ id: "single-agent", description: request, tools: [], requiresCloud: false, status: "completed", result }],
    finalResponse: result,
    agentsUsed: 1,
    durationMs: now() - started,
  };
}

// ---- the client ---------------------------------------------------------------------------------

export function createOrchestrator(deps: OrchestratorDeps) {
  const now = deps.now ?? Date.now;

  // Whether the workers may be offered the request at all (the chat's branch test).
  const mayOffer = () => !isShell() || workerPermission(deps.permissionOf) !== "deny";

  async function orchestrate(request: string): Promise<OrchestrationSummary> {
    if (!isShell()) return browserOrchestrate(deps.models, request, now);
    const permission = workerPermission(deps.permissionOf);
    if (permission === "deny") {
      console.warn("[Orchestrator] Not started: the tool policy denies run_command or write_file");
      throw new OrchestrationRefused("The tool policy denies the tools the workers would run");
    }
    if (permission === "ask") {
      let approved = false;
      try {
        approved = (await deps.approve("orchestrate", { request, tools: "run_command, write_file" })) === true;
      } catch {
        // An approval prompt that fails is no approval: the run is refused below, never started unasked.
        approved = false;
      }
      if (!approved) {
        console.warn("[Orchestrator] Not started: the user did not approve");
        throw new OrchestrationRefused("The user did not approve the parallel workers");
      }
    }
    try {
      return mapOrchestration(await callCommand("orchestrate", { request }));
    } catch (error) {
      console.error("[Orchestrator]", errorText(error, ""));
      throw new Error(errorText(error, "Orchestration failed — is Ollama running?"));
    }
  }

  return { orchestrate, mayOffer };
}
