// The sub-agent team: who is called, how the work is split and bounded, how agents hand work on,
// and how the findings are merged.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { outsideShell } from "../../support/page-env";
import { createModelRoles, type ModelRoles } from "../../../src/lib/tiers";
import {
  AGENT_DEFINITIONS,
  bestAgent,
  cleanResult,
  decompositionPrompt,
  handOff,
  readDecomposition,
  runSet,
  runTeam,
  teamMatches,
  type Subtask,
  type TeamDeps,
} from "../../../src/features/agents";
import type { GenerateOptions } from "../../../src/lib/ollama";
import { modelsAt } from "../../support/page-env";
import { ONE_LONG_LINE, regexReads } from "../../support/regex-reads";
import { PHRASE_SCAN_CHARACTERS } from "../../../src/lib/phrases";

// The tiers' servers at the fixed address.
const { portForTier } = modelsAt();

interface Call {
  prompt: string;
  options: GenerateOptions;
}

// A scripted model: each answer is picked by a test on the prompt, in order.
function model(script: [test: (c: Call) => boolean, answer: string | (() => Promise<string>)][]) {
  const calls: Call[] = [];
  const generate = async (prompt: string, options: GenerateOptions) => {
    const call = { prompt, options };
    calls.push(call);
    const row = script.find(([test]) => test(call));
    if (!row) throw new Error("unscripted prompt: " + prompt.slice(0, 80));
    return typeof row[1] === "string" ? row[1] : row[1]();
  };
  return { calls, generate };
}

const isDecomposer = (c: Call) => c.prompt.startsWith("You are a task decomposer");
const isMerge = (c: Call) => c.prompt.startsWith("The user asked:");
const forAgent = (name: keyof typeof AGENT_DEFINITIONS) => (c: Call) =>
  (c.options.system ?? "").includes(AGENT_DEFINITIONS[name].systemPromptAddition.split("\n")[0]);

const task = (id: string, agentName: string, dependsOn: string[] = [], input = "do " + id): Subtask => ({
  id,
  agentName,
  description: input,
  input,
  context: "",
  status: "pending",
  dependsOn,
});

const ctx = { persona: "PERSONA" };
let warnings: string[];
// The model roles of the test's page, with no overrides.
let roles: ModelRoles;

beforeEach(() => {
  roles = createModelRoles(outsideShell().storage);
  warnings = [];
  vi.spyOn(console, "warn").mockImplementation((...a: unknown[]) => void warnings.push(a.join(" ")));
  vi.spyOn(console, "log").mockImplementation(() => undefined);
});

afterEach(() => {
  vi.useRealTimers();
});

describe("who the team calls", () => {
  it.each([
    ["remind me tomorrow and text my colleagues", true],
    ["the latest test results", false],
    ["debug this script and tell Sam when it works", true],
    ["what is on my screen right now and what's the battery", true],
    ["hello", false],
    ["let Robin know the build is green", true],
  ])("%j matches the team: %s", (message, expected) => {
    expect(teamMatches(message)).toBe(expected);
  });

  it.each([
    ["the latest test results", "coder"],
    ["fix bug in app.ts", "coder"],
    ["text +15550100123 now", "messenger"],
    ["at 10:30", "scheduler"],
    ["nothing to see", "researcher"],
    // A tie goes to the earlier agent: one word each for researcher and coder.
    ["review the deploy", "researcher"],
    ["x".repeat(301), "researcher"],
  ])("%j is for the %s", (message, agent) => {
    expect(bestAgent(message)).toBe(agent);
  });

  it("a megabyte pasted on one line is matched on its first lines only", () => {
    const team = regexReads(() => teamMatches(ONE_LONG_LINE));
    const agent = regexReads(() => bestAgent(ONE_LONG_LINE));
    expect(Math.max(team.longest, agent.longest)).toBeLessThanOrEqual(PHRASE_SCAN_CHARACTERS);
    // Its length still counts: a long paste is the researcher's.
    expect(agent.result).toBe("researcher");
  });

  it("the five agents have their tools and tiers", () => {
    expect(Object.values(AGENT_DEFINITIONS).map((a) => [a.name, a.modelTier, a.canDelegateTo])).toEqual([
      ["researcher", "power", ["coder", "messenger"]],
      ["coder", "balanced", ["researcher"]],
      ["messenger", "fast", []],
      ["scheduler", "fast", ["messenger"]],
      ["observer", "fast", ["researcher", "coder"]],
    ]);
    expect(AGENT_DEFINITIONS.researcher.tools).not.toContain("send_imessage");
  });
});

describe("decomposition", () => {
  it("the prompt names the agents, the request and the first 500 characters of the persona", () => {
    const prompt = decompositionPrompt("plan it", "p".repeat(600));
    expect(prompt).toContain('User request: "plan it"\n\nContext: ' + "p".repeat(500) + "\n\nReturn ONLY a JSON array, no other text:\n");
    expect(prompt).toContain('[{"agent": "agent_name", "description": "what to do", "dependsOn": []}]');
    expect(prompt.split("\n")[1]).toBe("- researcher: analysis, search, information synthesis");
  });

  it("the answer's array becomes subtasks with dependency ids", () => {
    const tasks = readDecomposition('Sure: [{"agent":"coder","description":"a","dependsOn":[]},{"agent":"messenger","description":"b","dependsOn":[0]}] done', "m", 7);
    expect(tasks.map((t) => [t.id, t.agentName, t.input, t.dependsOn])).toEqual([
      ["sub_7_0", "coder", "a", []],
      ["sub_7_1", "messenger", "b", ["sub_7_0"]],
    ]);
  });

  it.each(["no array here", "[not json]", "[]"])("an answer %j gives one subtask for the best agent", (answer) => {
    const tasks = readDecomposition(answer, "fix bug in app.ts", 7);
    expect(tasks).toEqual([{ id: "sub_7_0", agentName: "coder", description: "fix bug in app.ts", input: "fix bug in app.ts", context: "", status: "pending" }]);
  });
});

describe("the team run", () => {
  it("runs when the words of two agents match: decomposer, both agents, then one synthesis", async () => {
    const m = model([
      [isDecomposer, '[{"agent":"scheduler","description":"find a slot","dependsOn":[]},{"agent":"messenger","description":"tell them","dependsOn":[0]}]'],
      [forAgent("scheduler"), "Tomorrow 10:00 is free."],
      [forAgent("messenger"), "Drafted: see you at 10."],
      [isMerge, "Booked 10:00 and drafted the note."],
    ]);
    const result = await runTeam("remind me tomorrow and text my colleagues", ctx, { roles, portForTier, generate: m.generate, now: () => 1000 });
    expect(result.finalResponse).toBe("Booked 10:00 and drafted the note.");
    expect(result.agentsUsed).toEqual(["scheduler", "messenger"]);
    expect(result.taskId).toBe("sub_1000");
    expect(m.calls.map((c) => (isDecomposer(c) ? "decompose" : isMerge(c) ? "merge" : c.options.model))).toEqual([
      "decompose",
      "gemma4:e2b",
      "gemma4:e2b",
      "merge",
    ]);
    // The second agent reads the first one's result first.
    expect(m.calls[2].prompt).toBe("Context: Previous agent results:\n[scheduler] Tomorrow 10:00 is free.\n\n\n\ntell them");
    expect(m.calls[1].options).toMatchObject({ temperature: 0.5, port: 11436 });
    expect(m.calls[1].options.system).toContain("PERSONA\n\nYou are Quor's Scheduler Agent.");
    expect(m.calls[1].options.system).toContain(
      "Available tools: calendar_today, calendar_create, create_reminder, reminders_today, timer\n\nYou can delegate to: messenger. To delegate, include: DELEGATE_TO:agent_name:reason",
    );
    expect(m.calls[3].prompt).toContain("**Quor Scheduler:** Tomorrow 10:00 is free.\n\n**Quor Messenger:** Drafted: see you at 10.");
    expect(m.calls[0].options).toEqual({ model: "gemma4:e4b", temperature: 0.3 });
  });

  it("a single agent's answer comes back cleaned of tool tags, hand-off lines and tool results", async () => {
    const m = model([[forAgent("coder"), 'Here it is. <tool name="read_file" path="a.ts" />\nAll good.']]);
    const runTools = vi.fn(async () => [{ tool: "read_file", success: true, output: "contents" }]);
    const result = await runTeam("fix bug in app.ts", ctx, { roles, portForTier, generate: m.generate, runTools });
    expect(runTools).toHaveBeenCalledWith('Here it is. <tool name="read_file" path="a.ts" />\nAll good.', "coder");
    expect(result.agentResults[0].result).toBe('Here it is. <tool name="read_file" path="a.ts" />\nAll good.\n\nTool Results:\n[read_file] contents');
    expect(result.finalResponse).toBe("Here it is. \nAll good.");
  });

  it("a failing team never fails: its error becomes the answer", async () => {
    const result = await runTeam("fix bug in app.ts", ctx, {
      roles,
      portForTier,
      generate: async () => "ok",
      runTools: async () => {
        throw new Error("executor gone");
      },
    });
    // The agent's own failure is a failed subtask; nothing completed is left to merge.
    expect(result.finalResponse).toBe("I wasn't able to complete that task. Let me try a different approach.");
    const unreadable = {
      get persona(): string {
        throw new Error("context gone");
      },
    };
    const broken = await runTeam("remind me tomorrow and text my colleagues", unreadable, { roles, portForTier, generate: async () => "ok" });
    expect(broken.finalResponse).toBe("I encountered an error: context gone");
    expect(broken.agentResults).toEqual([]);
  });

  it("a failed synthesis gives the cleaned results joined", async () => {
    const m = model([
      [isDecomposer, '[{"agent":"coder","description":"a"},{"agent":"researcher","description":"b"}]'],
      [forAgent("coder"), "A done. DELEGATE_TO:nobody:x"],
      [forAgent("researcher"), "B done."],
      [isMerge, (async () => Promise.reject(new Error("down"))) as never],
    ]);
    const result = await runTeam("debug and research this", ctx, { roles, portForTier, generate: m.generate });
    // The coder's answer holds a hand-off to an unknown agent: it is "delegated", and the
    // hand-off fails; only the researcher completed.
    expect(result.finalResponse).toBe("B done.");
    expect(result.agentResults.find((t) => t.id.includes("_handoff_"))?.error).toBe("Unknown agent: nobody");
  });
});

describe("groups and their bound", () => {
  it("a dependency cycle is force-run after the deadlock warning, and a hanging agent fails at its bound", async () => {
    vi.useFakeTimers();
    const deps: TeamDeps = {
      roles,
      portForTier,
      generate: (prompt) => (prompt.includes("do a") ? new Promise<string>(() => undefined) : Promise.resolve("b finished")),
      runTools: async () => [],
      now: () => Date.now(),
      agentTimeoutMs: 60_000,
    };
    let done: Subtask[] | null = null;
    void runSet([task("a", "coder", ["b"]), task("b", "researcher", ["a"])], ctx, deps).then((r) => (done = r));
    await vi.advanceTimersByTimeAsync(59_999);
    expect(warnings).toContain("[Quor Subagents] Dependency deadlock, force-running remaining tasks");
    expect(done).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(done).not.toBeNull();
    expect(done!.map((t) => [t.id, t.status, t.error ?? t.result])).toEqual([
      ["a", "failed", "Agent timeout after 60000ms"],
      ["b", "completed", "b finished"],
    ]);
  });

  it("the next group starts only when the whole group has ended", async () => {
    const order: string[] = [];
    let release: () => void = () => undefined;
    const slow = new Promise<void>((r) => (release = r));
    const deps: TeamDeps = {
      roles,
      portForTier,
      generate: async (prompt) => {
        order.push("start " + prompt.slice(-1));
        if (prompt.endsWith("a")) await slow;
        order.push("end " + prompt.slice(-1));
        return "r" + prompt.slice(-1);
      },
      runTools: async () => [],
      now: () => 0,
      agentTimeoutMs: 60_000,
    };
    const run = runSet([task("a", "coder"), task("b", "coder"), task("c", "coder", ["b"])], ctx, deps);
    await new Promise((r) => setTimeout(r, 0));
    expect(order).toEqual(["start a", "start b", "end b"]);
    release();
    await run;
    expect(order).toEqual(["start a", "start b", "end b", "end a", "start c", "end c"]);
  });

  it("an unknown agent fails its subtask", async () => {
    const [t] = await runSet([task("x", "poet")], ctx, { roles, portForTier, generate: async () => "", runTools: async () => [], now: () => 0, agentTimeoutMs: 10 });
    expect([t.status, t.error]).toEqual(["failed", "Unknown agent: poet"]);
  });
});

describe("hand-offs", () => {
  const delegated = (id: string, from: string, line: string): Subtask => ({
    ...task(id, from),
    status: "delegated",
    delegatedTo: /DELEGATE_TO:(\w+)/.exec(line)![1],
    result: `Done my part.\n${line}\nmore`,
  });

  it("at most two hand-offs in one run: a third DELEGATE_TO is ignored", async () => {
    const m = model([[() => true, "handled"]]);
    const deps: TeamDeps = { roles, portForTier, generate: m.generate, runTools: async () => [], now: () => 0, agentTimeoutMs: 60_000 };
    const { added, handoffs } = await handOff(
      [
        delegated("s1", "researcher", "DELEGATE_TO:coder:write the script"),
        delegated("s2", "scheduler", "DELEGATE_TO:messenger:   "),
        delegated("s3", "observer", "DELEGATE_TO:researcher:look deeper"),
      ],
      ctx,
      deps,
    );
    expect(handoffs).toEqual([
      { from: "researcher", to: "coder", reason: "write the script" },
      { from: "scheduler", to: "messenger", reason: "Delegation requested" },
    ]);
    expect(added.map((t) => [t.id, t.agentName, t.description, t.status])).toEqual([
      ["s1_handoff_0", "coder", "Delegated from researcher: write the script", "completed"],
      ["s2_handoff_1", "messenger", "Delegated from scheduler: Delegation requested", "completed"],
    ]);
    expect(m.calls).toHaveLength(2);
    expect(m.calls[0].prompt).toBe("Context: Previous agent (researcher) result:\nDone my part.\n\nmore\n\nwrite the script");
  });

  it("a DELEGATE_TO line in an answer marks the subtask delegated to that agent", async () => {
    const m = model([
      [forAgent("researcher"), "Found it.\nDELEGATE_TO:coder:write the script"],
      [forAgent("coder"), "Script written. DELEGATE_TO:researcher:check again"],
      [isMerge, "merged"],
    ]);
    const result = await runTeam("investigate the logs", ctx, { roles, portForTier, generate: m.generate });
    expect(result.agentResults.map((t) => [t.agentName, t.status])).toEqual([
      ["researcher", "delegated"],
      ["coder", "delegated"],
    ]);
    expect(result.handoffs).toEqual([{ from: "researcher", to: "coder", reason: "write the script" }]);
    // The hand-off's own delegation is not followed.
    expect(m.calls).toHaveLength(2);
  });

  it("cleaning takes out hand-off lines, tool tags and the tool results block", () => {
    expect(cleanResult('Answer <tool name="x" a="1" />.\nDELEGATE_TO:coder:do it\nTool Results:\n[x] out')).toBe("Answer .");
  });
});
