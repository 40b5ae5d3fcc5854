import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startModelWatch } from "../../src/lib/modelWatch";
import { createPageState, type PageStateStore } from "../../src/lib/pageState";
import { FakeOllama } from "../support/fake-ollama";
import { until } from "../support/fake-service";
import { inShell, modelsAt } from "../support/page-env";
import type { CommandClient } from "../../src/lib/commandClient";

let server: FakeOllama;
beforeAll(async () => {
  server = await new FakeOllama().start();
});
afterAll(() => server.stop());

// The watch's client, of the fake server, over the shell of the test's page.
let client: CommandClient;
const models = () => modelsAt(server.url, { commands: client });
let stop: (() => void) | null = null;
// The page's state the watch fills in, new for each test.
let state: PageStateStore;
let clock = 0;
beforeEach(() => {
  client = inShell({ answers: { check_ollama_warning: "" } }).client;
  state = createPageState(11434);
  server.requests.length = 0;
  clock = 0;
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
  vi.spyOn(console, "log").mockImplementation(() => {});
});
afterEach(() => {
  stop?.();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const tests = () => server.requestsTo("/api/chat").length;
const tags = () => server.requestsTo("/api/tags").length;

async function tick(ms: number) {
  clock += ms;
  await vi.advanceTimersByTimeAsync(ms);
}

describe("local model watch", () => {
  it("tests the chosen model 2 s after the server comes up, and again only when the test is stale", async () => {
    server.models.push({ name: "qwen3:8b" }); // the server refuses a model it does not have
    stop = startModelWatch({ models: models(), state, chooseModel: () => "qwen3:8b", now: () => clock });
    await until(() => state.get().serverOnline);
    expect(tests()).toBe(0);
    await tick(2000);
    await until(() => state.get().localModel === "working");
    expect((server.requestsTo("/api/chat")[0].body as { model: string }).model).toBe("qwen3:8b");
    expect(console.log).toHaveBeenCalledWith("[Quor] Model test:", "OK (qwen3:8b)");

    for (let i = 0; i < 10; i++) {
      await tick(30_000);
      await until(() => tags() === i + 2);
    }
    // 300 s after the last test began, the check at 330 s tests again.
    await tick(30_000);
    await until(() => tags() === 12);
    await tick(2000);
    await until(() => tests() === 2);
  });

  it("marks a failed test and clears the state when the server goes away", async () => {
    server.script("/api/chat", { status: 500 }, { status: 500 }, { status: 500 });
    stop = startModelWatch({ models: models(), state, now: () => clock });
    await until(() => state.get().serverOnline);
    await tick(2000);
    await until(() => tests() === 1);
    await tick(5000);
    await until(() => tests() === 2);
    await tick(10_000);
    await until(() => state.get().localModel === "failed");
    expect(state.get().localModelReason).toBe("local_failed");

    server.script("/api/tags", { status: 500 });
    await tick(13_000);
    await until(() => !state.get().serverOnline);
    expect(state.get()).toMatchObject({ localModel: null, localModelReason: null });

    // Back online: tested again at once (after the 2 s settle).
    await tick(30_000);
    await until(() => state.get().serverOnline);
    await tick(2000);
    await until(() => state.get().localModel === "working");
  });

  it("reports the version warning as metal_compat", async () => {
    client = inShell({ answers: { check_ollama_warning: "Ollama 0.9 is broken on this chip" } }).client;
    stop = startModelWatch({ models: models(), state, now: () => clock });
    await until(() => state.get().serverOnline);
    await tick(2000);
    await until(() => state.get().localModel !== null);
    expect(state.get()).toMatchObject({ localModel: "failed", localModelReason: "metal_compat" });
    expect(tests()).toBe(0);
  });
});
