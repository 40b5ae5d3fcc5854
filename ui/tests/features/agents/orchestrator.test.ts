// The orchestrator client: which requests are large enough, the policy gate in front of the
// backend's workers, the mapping of their result, and the plain request outside the window.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { inShell, modelsAt, outsideShell } from "../../support/page-env";
import { chooseModel, createAgentsApi, type AgentsApi, createOrchestrator, isComplexRequest, NO_MODEL_TEXT, mapOrchestration, normaliseStatus, workerPermission } from "../../../src/features/agents";
import { offShape, type FakeBridge } from "../../support/fake-bridge.js";
import type { OrchestrationResult } from "../../../src/lib/commandTypes";

// The main model server at the fixed address (the tests answer its requests themselves).
const models = modelsAt();
// The workers through a client of a fake shell, new for each test (outside the window: none).
let api: AgentsApi;

type Permission = "allow" | "ask" | "deny";
const policy = (table: Record<string, Permission>) => (tool: string): Permission => table[tool] ?? "allow";

// Statuses in more spellings than the backend writes: the page reads each as what it means.
const BACKEND_RESULT = offShape<OrchestrationResult>({
  task_id: "t1",
  subtask_results: [
    { id: "s1", description: "read the code", tools: ["read_file"], requires_cloud: false, status: "Completed", result: "ok" },
    { id: "s2", description: "write the fix", status: { Failed: "boom" } },
    { id: "s3", status: "Queued" },
  ],
  final_response: "All done.",
  agents_used: 2,
  duration_ms: 1234,
});

let bridge: FakeBridge;

beforeEach(() => {
  const handed = inShell({ answers: { orchestrate: BACKEND_RESULT } });
  bridge = handed.bridge;
  api = createAgentsApi(handed.client);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(() => vi.unstubAllGlobals());

describe("complex requests", () => {
  it.each([
    ["short", false],
    ["thanks, can you analyze my code for me?", false],
    ["please refactor the parser; then the lexer", true],
    ["please analyze and compare these two options", true],
    ["please refactor the parser and then the lexer", true],
    ["please refactor the parser module entirely", false],
    ["please refactor the parser, additionally the lexer", true],
    ["steps: 1. refactor the parser module", true],
    ["a".repeat(201), true],
    ["thanks " + "a".repeat(95) + " analyze", false],
    ["thanks " + "a".repeat(100) + " analyze compare", true],
  ])("%j is complex: %s", (message, expected) => {
    expect(isComplexRequest(message)).toBe(expected);
  });
});

describe("the policy gate", () => {
  it.each([
    [{}, "allow"],
    [{ shell: "ask" }, "ask"],
    [{ run_command: "ask" }, "ask"],
    [{ write_file: "ask" }, "ask"],
    [{ write_file: "ask", shell: "deny" }, "deny"],
    [{ run_command: "deny" }, "deny"],
  ] as [Record<string, Permission>, Permission][])("%j gives %s", (table, expected) => {
    expect(workerPermission(policy(table))).toBe(expected);
  });

  it("a lookup that fails refuses", () => {
    expect(
      workerPermission(() => {
        throw new Error("storage");
      }),
    ).toBe("deny");
  });

  it("with run_command on ask, the approval comes before the command, with the request", async () => {
    const order: string[] = [];
    const approve = vi.fn(async (name: string, args: Record<string, string>) => {
      order.push(`approve ${name} ${args.request}`);
      expect(bridge.callsOf("orchestrate")).toEqual([]);
      return true;
    });
    const client = createOrchestrator({ permissionOf: policy({ run_command: "ask" }), approve, models, api });
    expect(client.mayOffer()).toBe(true);
    const result = await client.orchestrate("refactor everything");
    expect(order).toEqual(["approve orchestrate refactor everything"]);
    expect(bridge.callsOf("orchestrate").map((c) => c.args)).toEqual([{ request: "refactor everything" }]);
    expect(result.finalResponse).toBe("All done.");
  });

  it("declined, the command is never called", async () => {
    const client = createOrchestrator({ permissionOf: policy({ write_file: "ask" }), approve: async () => false, models, api });
    await expect(client.orchestrate("refactor everything")).rejects.toThrow("did not approve");
    expect(bridge.callsOf("orchestrate")).toEqual([]);
  });

  it("with either tool denied the request is never offered and never sent, and nobody is asked", async () => {
    const approve = vi.fn(async () => true);
    for (const table of [{ run_command: "deny" }, { write_file: "deny", shell: "ask" }] as Record<string, Permission>[]) {
      const client = createOrchestrator({ permissionOf: policy(table), approve, models, api });
      expect(client.mayOffer()).toBe(false);
      await expect(client.orchestrate("refactor everything")).rejects.toThrow("denies");
    }
    expect(approve).not.toHaveBeenCalled();
    expect(bridge.callsOf("orchestrate")).toEqual([]);
  });

  it("allowed, it goes without a prompt", async () => {
    const approve = vi.fn(async () => false);
    await createOrchestrator({ permissionOf: policy({ shell: "allow", write_file: "allow" }), approve, models, api }).orchestrate("go");
    expect(approve).not.toHaveBeenCalled();
    expect(bridge.callsOf("orchestrate")).toHaveLength(1);
  });

  it("a failing command fails with its text", async () => {
    const client = createOrchestrator({ permissionOf: policy({}), approve: async () => true, models, api });
    bridge.fail("orchestrate", "model gone");
    await expect(client.orchestrate("x")).rejects.toThrow("model gone");
  });
});

describe("the result mapping", () => {
  it("reads either key form and normalises the statuses", () => {
    expect(mapOrchestration(BACKEND_RESULT)).toEqual({
      taskId: "t1",
      subtaskResults: [
        { id: "s1", description: "read the code", tools: ["read_file"], requiresCloud: false, status: "completed", result: "ok" },
        { id: "s2", description: "write the fix", tools: [], requiresCloud: false, status: "failed" },
        { id: "s3", description: "", tools: [], requiresCloud: false, status: "pending" },
      ],
      finalResponse: "All done.",
      agentsUsed: 2,
      durationMs: 1234,
    });
    expect(mapOrchestration({ taskId: "c", finalResponse: "f", agentsUsed: 3, durationMs: 9, subtaskResults: [] })).toMatchObject({
      taskId: "c",
      finalResponse: "f",
      agentsUsed: 3,
      durationMs: 9,
    });
    expect(mapOrchestration("nonsense")).toEqual({ taskId: "", subtaskResults: [], finalResponse: "", agentsUsed: 0, durationMs: 0 });
  });

  it.each([
    [{ Completed: null }, "completed"],
    ["RUNNING", "running"],
    ["delegated", "pending"],
    [42, "pending"],
    [null, "pending"],
  ])("status %j reads %s", (value, expected) => {
    expect(normaliseStatus(value)).toBe(expected);
  });
});

// The main server as strict as the real one: its list holds `installed`, and a chat naming a
// model it does not have gets 404 {"error": "model '<name>' not found"}.
function strictServer(installed: { names: string[] }, answer: () => Response = () => new Response(JSON.stringify({ message: { content: "A thorough answer." } }))) {
  const seen: { path: string; body?: { model?: string } }[] = [];
  vi.stubGlobal("fetch", async (url: string, init?: RequestInit) => {
    const path = new URL(url).pathname;
    const body = init?.body ? (JSON.parse(String(init.body)) as { model?: string }) : undefined;
    seen.push({ path, body });
    if (path === "/api/tags") return new Response(JSON.stringify({ models: installed.names.map((name) => ({ name, model: name })) }));
    if (path !== "/api/chat") return new Response("404 page not found", { status: 404 });
    const model = body?.model ?? "";
    const full = model.includes(":") ? model : `${model}:latest`;
    if (!installed.names.includes(full)) return new Response(JSON.stringify({ error: `model '${model}' not found` }), { status: 404 });
    return answer();
  });
  return { chats: () => seen.filter((s) => s.path === "/api/chat").map((s) => s.body), tags: () => seen.filter((s) => s.path === "/api/tags").length };
}

describe("outside the window", () => {
  it("one plain request to the local server stands in, and nobody is asked", async () => {
    api = createAgentsApi(outsideShell().client);
    const server = strictServer({ names: ["gemma4:e4b"] });
    const approve = vi.fn(async () => false);
    let t = 100;
    const result = await createOrchestrator({ permissionOf: () => "deny", approve, now: () => (t += 50), models, api }).orchestrate("big request");
    expect(approve).not.toHaveBeenCalled();
    // Only the set-up screen's model is installed: that is the one named.
    expect(server.chats()).toEqual([
      {
        model: "gemma4:e4b",
        messages: [
          { role: "system", content: "You are Quor, a helpful AI assistant. Provide a thorough, well-structured response." },
          { role: "user", content: "big request" },
        ],
        stream: false,
        options: { temperature: 0.7, num_ctx: 8192 },
      },
    ]);
    expect(result).toEqual({
      taskId: "browser-150",
      subtaskResults: [{ id: "single-agent", description: "big request", tools: [], requiresCloud: false, status: "completed", result: "A thorough answer." }],
      finalResponse: "A thorough answer.",
      agentsUsed: 1,
      durationMs: 50,
    });
  });

  it.each([
    [["gemma4:latest", "gemma4:e4b"], "gemma4"],
    [["gemma4:e2b", "gemma4:e4b"], "gemma4:e4b"],
    [["llama3:8b", "gemma4:e2b"], "gemma4:e2b"],
    [["gemma4:26b"], null],
    [[], null],
  ])("with %j installed the model is %s", (installed, expected) => {
    expect(chooseModel(installed)).toBe(expected);
  });

  it("keeps the model, reads the list again after a 404, and says which model to pull when none is left", async () => {
    api = createAgentsApi(outsideShell().client);
    const installed = { names: ["gemma4:e4b"] };
    const server = strictServer(installed);
    const client = createOrchestrator({ permissionOf: () => "allow", approve: async () => true, models, api });
    await client.orchestrate("one");
    await client.orchestrate("two");
    expect(server.tags()).toBe(1);
    installed.names = ["gemma4:e2b"];
    await client.orchestrate("three");
    expect(server.chats().map((b) => b?.model)).toEqual(["gemma4:e4b", "gemma4:e4b", "gemma4:e4b", "gemma4:e2b"]);
    installed.names = ["llama3:8b"];
    await expect(client.orchestrate("four")).rejects.toThrow(NO_MODEL_TEXT);
  });

  it("a server error fails with its status and the server's own words", async () => {
    api = createAgentsApi(outsideShell().client);
    strictServer({ names: ["gemma4:e4b"] }, () => new Response(JSON.stringify({ error: "llama runner process has terminated" }), { status: 500 }));
    await expect(createOrchestrator({ permissionOf: () => "allow", approve: async () => true, models, api }).orchestrate("x")).rejects.toThrow(
      "Ollama error (500): llama runner process has terminated",
    );
    strictServer({ names: ["gemma4:e4b"] }, () => new Response("", { status: 503 }));
    await expect(createOrchestrator({ permissionOf: () => "allow", approve: async () => true, models, api }).orchestrate("x")).rejects.toThrow("Ollama error (503)");
  });
});
