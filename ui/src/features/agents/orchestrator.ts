// The backend's parallel workers for a large local request, and the page form of their result.
// Those workers run the shell and file-writing tools without asking anybody, so the request goes
// to them only as far as the user's policy for those two tools allows: never when either is
// denied, and only after the user approves when either asks.
import type { CommandAnswers } from "../../lib/commandClient";
import { errorText } from "../../lib/errors";
import type { AgentsApi } from "./api";
import type { ModelClient } from "../../lib/ollama";
import type { Permission } from "../../lib/toolSettings";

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
  // Outside the window the request goes to the main model server as one plain chat, naming a
  // model of its list.
  models: Pick<ModelClient, "chatOnce" | "listModels">;
  // The backend's workers.
  api: AgentsApi;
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

// The command's answer by its declared fields; the camelCase spelling (an older backend's) is read
// first where it is there, and what is of no known shape reads as empty.
type Answered = Partial<Record<keyof CommandAnswers["orchestrate"] | "taskId" | "subtaskResults" | "finalResponse" | "agentsUsed" | "durationMs", unknown>>;
const spelt = (camel: unknown, snake: unknown): unknown => (camel !== undefined ? camel : snake);

export function mapOrchestration(value: unknown): OrchestrationSummary {
  const r: Answered = isRec(value) ? value : {};
  const subtasks = spelt(r.subtaskResults, r.subtask_results);
  return {
    taskId: text(spelt(r.taskId, r.task_id)),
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
    finalResponse: text(spelt(r.finalResponse, r.final_response)),
    agentsUsed: count(spelt(r.agentsUsed, r.agents_used)),
    durationMs: count(spelt(r.durationMs, r.duration_ms)),
  };
}

// ---- outside the window: one plain request ------------------------------------------------------

const BROWSER_TIMEOUT_MS = 120_000;

// A bare "gemma4" is "gemma4:latest" to the server, while the set-up screen installs gemma4:e4b
// (then gemma4:e2b): the request names the first of these that the server lists.
export const PREFERRED_MODELS = ["gemma4", "gemma4:e4b", "gemma4:e2b"];
export const NO_MODEL_TEXT = "No Gemma 4 model is installed on the local inference server: pull gemma4:e4b (ollama pull gemma4:e4b)";

export function chooseModel(installed: readonly string[]): string | null {
  for (const wanted of PREFERRED_MODELS) {
    if (installed.some((name) => name === wanted || (!wanted.includes(":") && name === `${wanted}:latest`))) return wanted;
  }
  return null;
}

// The server's own words of an error body ({"error": "..."}), or the body's text.
async function serverErrorText(response: Response): Promise<string> {
  const body = await response.text().catch(() => "");
  try {
    const parsed = JSON.parse(body) as unknown;
    if (isRec(parsed) && typeof parsed.error === "string") return parsed.error;
  } catch {
    // not JSON: the text itself
  }
  return body.trim();
}

// The model kept for the page's orchestrator; read again from the list after a 404.
interface ModelChoice {
  kept: string | null;
}

type BrowserModels = OrchestratorDeps["models"];

// The kept model, else the list's choice (then kept); with no list at all (no server) the plain
// name goes, so the request reports the server's failure. Null: the server has none of them.
async function chosenModel(models: BrowserModels, choice: ModelChoice): Promise<string | null> {
  if (choice.kept) return choice.kept;
  const installed = (await models.listModels()).flatMap((m) => [m.name, typeof m.model === "string" ? m.model : ""]).filter(Boolean);
  if (installed.length === 0) return PREFERRED_MODELS[0];
  choice.kept = chooseModel(installed);
  return choice.kept;
}

async function browserOrchestrate(models: BrowserModels, choice: ModelChoice, request: string, now: () => number): Promise<OrchestrationSummary> {
  const started = now();
  const ask = (model: string) =>
    models.chatOnce(
      {
        model,
        messages: [
          { role: "system", content: "You are Quor, a helpful AI assistant. Provide a thorough, well-structured response." },
          { role: "user", content: request },
        ],
        stream: false,
        options: { temperature: 0.7, num_ctx: 8192 },
      },
      AbortSignal.timeout(BROWSER_TIMEOUT_MS),
    );
  let model = await chosenModel(models, choice);
  if (!model) throw new Error(NO_MODEL_TEXT);
  let response = await ask(model);
  if (response.status === 404) {
    // The kept model is gone: the list says what the server has now.
    choice.kept = null;
    const again = await chosenModel(models, choice);
    if (!again) throw new Error(NO_MODEL_TEXT);
    if (again !== model) {
      model = again;
      response = await ask(model);
    }
  }
  if (!response.ok) {
    const why = await serverErrorText(response);
    throw new Error(`Ollama error (${response.status})` + (why ? `: ${why}` : ""));
  }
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
  const choice: ModelChoice = { kept: null };

  // Whether the workers may be offered the request at all (the chat's branch test).
  const mayOffer = () => !deps.api.inWindow() || workerPermission(deps.permissionOf) !== "deny";

  async function orchestrate(request: string): Promise<OrchestrationSummary> {
    if (!deps.api.inWindow()) return browserOrchestrate(deps.models, choice, request, now);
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
      return mapOrchestration(await deps.api.orchestrate(request));
    } catch (error) {
      console.error("[Orchestrator]", errorText(error, ""));
      throw new Error(errorText(error, "Orchestration failed — is Ollama running?"));
    }
  }

  return { orchestrate, mayOffer };
}
