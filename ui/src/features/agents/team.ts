// The in-page team: a decomposer call splits the message into subtasks for the agents, groups of
// ready subtasks run side by side (each bounded), agents may hand work on, and a synthesis call
// merges what they found.
import { errorText } from "../../lib/errors";
import type { GenerateOptions } from "../../lib/ollama";
import { TIERS, type ModelRoles } from "../../lib/tiers";
import { AGENT_DEFINITIONS, agentDefinition, bestAgent, teamMatches, UNKNOWN_AGENT_EMOJI, type AgentName } from "./definitions";

export type SubtaskStatus = "pending" | "running" | "completed" | "failed" | "delegated";

export interface Subtask {
  id: string;
  agentName: string;
  description: string;
  input: string;
  context: string;
  status: SubtaskStatus;
  dependsOn?: string[];
  result?: string;
  error?: string;
  startedAt?: number;
  completedAt?: number;
  durationMs?: number;
  delegatedTo?: string;
}

export interface Handoff {
  from: string;
  to: string;
  reason: string;
}

export interface TeamRunResult {
  taskId: string;
  agentResults: Subtask[];
  finalResponse: string;
  agentsUsed: string[];
  totalDurationMs: number;
  handoffs: Handoff[];
}

export interface TeamContext {
  persona: string;
  memoryContext?: string;
  dreamContext?: string;
  observerContext?: string;
}

// One tool call an agent's answer asked for, as it came out.
export interface AgentToolOutcome {
  tool: string;
  success: boolean;
  output: string;
}

export interface TeamDeps {
  generate: (prompt: string, options: GenerateOptions) => Promise<string>;
  // The server of a local tier (the model client's).
  portForTier: (tier: string) => number;
  // The orchestrator role's tier, which splits the message and merges the findings.
  roles: Pick<ModelRoles, "tierForRole">;
  // Runs the tool tags of an agent's answer under that agent's restriction and the tool policy;
  // answers nothing when the answer holds no tags.
  runTools: (answer: string, agent: string) => Promise<AgentToolOutcome[]>;
  now: () => number;
  agentTimeoutMs: number;
}

export const AGENT_TIMEOUT_MS = 60_000;
export const MAX_HANDOFFS = 2;

const DELEGATION = /DELEGATE_TO:(\w+):(.+)/;

const defaults = (): Omit<TeamDeps, "generate" | "portForTier" | "roles"> => ({
  runTools: async () => [],
  now: Date.now,
  agentTimeoutMs: AGENT_TIMEOUT_MS,
});

// ---- decomposition ------------------------------------------------------------------------------

export function decompositionPrompt(message: string, persona: string): string {
  return [
    "You are a task decomposer for a team of 5 specialist AI agents:",
    "- researcher: analysis, search, information synthesis",
    "- coder: code, files, debugging, git",
    "- messenger: iMessage, notifications, communication",
    "- scheduler: calendar, reminders, timers, time management",
    "- observer: screen analysis, system monitoring",
    "",
    "Given this user request, decompose it into 1-5 subtasks. Each subtask should be assigned to the most appropriate agent. Order tasks so dependencies come first.",
    "",
    `User request: "${message}"`,
    "",
    ...(persona ? [`Context: ${persona.slice(0, 500)}`, ""] : []),
    "Return ONLY a JSON array, no other text:",
    '[{"agent": "agent_name", "description": "what to do", "dependsOn": []}]',
    "",
    "The dependsOn array should contain indices (0-based) of tasks that must complete first.",
  ].join("\n");
}

const single = (time: number, message: string): Subtask[] => [
  { id: `sub_${time}_0`, agentName: bestAgent(message), description: message, input: message, context: "", status: "pending" },
];

// The model's array read guardedly: anything but an array of objects falls back to one subtask
// for the best agent.
export function readDecomposition(answer: string, message: string, time: number): Subtask[] {
  const start = answer.indexOf("[");
  const end = answer.lastIndexOf("]");
  if (start < 0 || end <= start) return single(time, message);
  let parsed: unknown;
  try {
    parsed = JSON.parse(answer.slice(start, end + 1));
  } catch {
    // An answer that is not a JSON list leaves the message whole, for one agent.
    return single(time, message);
  }
  if (!Array.isArray(parsed) || parsed.length === 0) return single(time, message);
  const ids = parsed.map((_, i) => `sub_${time}_${i}`);
  return parsed.map((item, i) => {
    const record = item && typeof item === "object" ? (item as Record<string, unknown>) : {};
    const description = typeof record.description === "string" ? record.description : "";
    const deps = Array.isArray(record.dependsOn)
      ? record.dependsOn.filter((d): d is number => typeof d === "number" && Number.isInteger(d) && d >= 0 && d < ids.length).map((d) => ids[d])
      : [];
    return {
      id: ids[i],
      agentName: typeof record.agent === "string" ? record.agent : "",
      description,
      input: description,
      context: "",
      status: "pending" as const,
      dependsOn: deps,
    };
  });
}

async function decompose(message: string, persona: string, deps: TeamDeps): Promise<Subtask[]> {
  const time = deps.now();
  try {
    const answer = await deps.generate(decompositionPrompt(message, persona), { model: deps.roles.tierForRole("orchestrator").model ?? undefined, temperature: 0.3 });
    return readDecomposition(answer, message, time);
  } catch {
    // Without a split the message still goes to one agent; the team is an aid, not a condition.
    return single(time, message);
  }
}

// ---- one subtask --------------------------------------------------------------------------------

function agentSystem(agent: AgentName, ctx: TeamContext): string {
  const def = AGENT_DEFINITIONS[agent];
  const parts = [
    ctx.persona || "You are Quor, a helpful AI assistant.",
    def.systemPromptAddition,
    ctx.memoryContext ?? "",
    ctx.dreamContext ?? "",
    ctx.observerContext ?? "",
    "Available tools: " + def.tools.join(", "),
    def.canDelegateTo.length
      ? "You can delegate to: " + def.canDelegateTo.join(", ") + ". To delegate, include: DELEGATE_TO:agent_name:reason"
      : "",
  ];
  return parts.filter((p) => p !== "").join("\n\n");
}

// Answers a new record; the caller's copy is never changed later by a call that ran over time.
export async function runSubtask(task: Subtask, ctx: TeamContext, deps: TeamDeps): Promise<Subtask> {
  const def = agentDefinition(task.agentName);
  if (!def) return { ...task, status: "failed", error: "Unknown agent: " + task.agentName };
  const startedAt = deps.now();
  const running: Subtask = { ...task, status: "running", startedAt };
  const tier = TIERS[def.modelTier];
  const prompt = task.context ? `Context: ${task.context}\n\n${task.input}` : task.input;
  try {
    const answer = await deps.generate(prompt, {
      model: tier.model ?? undefined,
      temperature: 0.5,
      system: agentSystem(def.name, ctx),
      port: tier.cloud ? undefined : deps.portForTier(tier.id),
    });
    let result = answer;
    const outcomes = await deps.runTools(answer, def.name);
    if (outcomes.length > 0) {
      const lines = outcomes.map((o) => `[${o.tool}] ${o.success ? "" : "ERROR: "}${o.output}`);
      result = `${answer}\n\nTool Results:\n${lines.join("\n")}`;
    }
    const completedAt = deps.now();
    const done: Subtask = { ...running, status: "completed", result, completedAt, durationMs: completedAt - startedAt };
    const delegation = DELEGATION.exec(answer);
    if (delegation) return { ...done, status: "delegated", delegatedTo: delegation[1] };
    return done;
  } catch (error) {
    const completedAt = deps.now();
    return { ...running, status: "failed", error: errorText(error), completedAt, durationMs: completedAt - startedAt };
  }
}

function bounded(task: Subtask, ctx: TeamContext, deps: TeamDeps): Promise<Subtask> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`Agent timeout after ${deps.agentTimeoutMs}ms`)), deps.agentTimeoutMs);
  });
  return Promise.race([runSubtask(task, ctx, deps), late])
    .catch((error: unknown) => ({ ...task, status: "failed" as const, error: errorText(error, "Timeout") }))
    .finally(() => clearTimeout(timer));
}

// ---- a set with dependencies --------------------------------------------------------------------

export async function runSet(tasks: Subtask[], ctx: TeamContext, deps: TeamDeps): Promise<Subtask[]> {
  const finished = new Map<string, Subtask>();
  let remaining = tasks.slice();
  while (remaining.length > 0) {
    let ready = remaining.filter((t) => !t.dependsOn?.length || t.dependsOn.every((d) => finished.has(d)));
    if (ready.length === 0) {
      console.warn("[Quor Subagents] Dependency deadlock, force-running remaining tasks");
      ready = remaining.slice();
    }
    const prepared = ready.map((task) => {
      if (!task.dependsOn?.length) return task;
      const earlier = task.dependsOn.map((d) => finished.get(d)).filter((t): t is Subtask => !!t?.result);
      if (earlier.length === 0) return task;
      const results = earlier.map((t) => `[${t.agentName}] ${(t.result ?? "").slice(0, 500)}`).join("\n\n");
      return { ...task, context: `Previous agent results:\n${results}\n\n${task.context}` };
    });
    const outcomes = await Promise.all(prepared.map((task) => bounded(task, ctx, deps)));
    for (const outcome of outcomes) finished.set(outcome.id, outcome);
    const ran = new Set(ready.map((t) => t.id));
    remaining = remaining.filter((t) => !ran.has(t.id));
  }
  return tasks.map((t) => finished.get(t.id) ?? t);
}

// ---- hand-offs ----------------------------------------------------------------------------------

const withoutDelegation = (text: string) => text.replace(/DELEGATE_TO:\w+:.+/g, "").trim();

// At most `limit` hand-offs in one run; the new subtasks' own delegations are not followed.
export async function handOff(
  results: Subtask[],
  ctx: TeamContext,
  deps: TeamDeps,
  limit = MAX_HANDOFFS,
): Promise<{ added: Subtask[]; handoffs: Handoff[] }> {
  const added: Subtask[] = [];
  const handoffs: Handoff[] = [];
  for (const task of results) {
    if (task.status !== "delegated" || !task.delegatedTo) continue;
    if (added.length >= limit) {
      console.warn(`[Quor Subagents] Hand-off limit reached; ignoring ${task.agentName} → ${task.delegatedTo}`);
      continue;
    }
    const reason = DELEGATION.exec(task.result ?? "")?.[2]?.trim() || "Delegation requested";
    added.push({
      id: `${task.id}_handoff_${added.length}`,
      agentName: task.delegatedTo,
      description: `Delegated from ${task.agentName}: ${reason}`,
      input: reason,
      context: `Previous agent (${task.agentName}) result:\n${withoutDelegation(task.result ?? "").slice(0, 1000)}`,
      status: "pending",
    });
    handoffs.push({ from: task.agentName, to: task.delegatedTo, reason });
  }
  if (added.length === 0) return { added, handoffs };
  return { added: await runSet(added, ctx, deps), handoffs };
}

// ---- merging ------------------------------------------------------------------------------------

export function cleanResult(text: string): string {
  return text
    .replace(/DELEGATE_TO:\w+:.+/g, "")
    .replace(/<tool\s+[^>]*\/>/g, "")
    .replace(/^Tool Results:[\s\S]*$/m, "")
    .trim();
}

export async function merge(message: string, results: Subtask[], deps: TeamDeps): Promise<string> {
  const done = results.filter((t) => t.status === "completed" && t.result);
  if (done.length === 0) return "I wasn't able to complete that task. Let me try a different approach.";
  if (done.length === 1) return cleanResult(done[0].result!);
  const findings = done
    .map((t) => `**${agentDefinition(t.agentName)?.displayName ?? t.agentName}:** ${t.result!.slice(0, 800)}`)
    .join("\n\n");
  const prompt =
    `The user asked: "${message}"\n\nMultiple specialist agents worked on this. Here are their findings:\n\n${findings}\n\n` +
    "Synthesize these into a single, coherent response for the user. Be concise and actionable.\n" +
    "Don't mention the agents by name — just present the unified answer.";
  const tier = deps.roles.tierForRole("orchestrator");
  try {
    return await deps.generate(prompt, { model: tier.model ?? undefined, temperature: 0.5, port: tier.cloud ? undefined : deps.portForTier(tier.id) });
  } catch {
    // Without the merge the user still gets every agent's own findings.
    return done.map((t) => cleanResult(t.result!)).join("\n\n");
  }
}

// ---- the team run -------------------------------------------------------------------------------

const emojiOf = (name: string) => agentDefinition(name)?.emoji ?? UNKNOWN_AGENT_EMOJI;

export async function runTeam(message: string, ctx: TeamContext, given: Pick<TeamDeps, "generate" | "portForTier" | "roles"> & Partial<TeamDeps>): Promise<TeamRunResult> {
  const deps = { ...defaults(), ...given };
  const started = deps.now();
  const taskId = `sub_${started}`;
  try {
    let tasks: Subtask[];
    let handoffLimit = MAX_HANDOFFS;
    if (teamMatches(message)) {
      tasks = await decompose(message, ctx.persona, deps);
      const distinct = Array.from(new Set(tasks.map((t) => t.agentName)));
      console.log(`[Quor Subagents] Multi-agent: ${distinct.map(emojiOf).join(" ")} (${tasks.length} tasks)`);
    } else {
      const agent = bestAgent(message);
      const def = AGENT_DEFINITIONS[agent];
      console.log(`[Quor Subagents] Single agent: ${def.emoji} ${def.displayName}`);
      tasks = [{ id: `${taskId}_0`, agentName: agent, description: message, input: message, context: "", status: "pending" }];
      handoffLimit = 1;
    }
    const results = await runSet(tasks, ctx, deps);
    const { added, handoffs } = await handOff(results, ctx, deps, handoffLimit);
    const all = [...results, ...added];
    const finalResponse = await merge(message, all, deps);
    return {
      taskId,
      agentResults: all,
      finalResponse,
      agentsUsed: Array.from(new Set(all.map((t) => t.agentName))),
      totalDurationMs: deps.now() - started,
      handoffs,
    };
  } catch (error) {
    return {
      taskId,
      agentResults: [],
      finalResponse: "I encountered an error: " + errorText(error),
      agentsUsed: [],
      totalDurationMs: deps.now() - started,
      handoffs: [],
    };
  }
}
