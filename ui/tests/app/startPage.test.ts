import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { builtInSteps, createStartPage, type StartPage, type StartupSteps } from "../../src/app/startPage";
import { createLoops, every } from "../../src/lib/startup";
import type { ModelClient } from "../../src/lib/ollama";
import { inShell, modelsAt, outsideShell, type Handed } from "../support/page-env";
import { createPageState, type PageStateStore } from "../../src/lib/pageState";
import { FakeOllama } from "../support/fake-ollama";
import { until } from "../support/fake-service";
import { createSecrets } from "../../src/lib/secrets";
import { createNotices, type Notices } from "../../src/lib/notices";

const systemInfo = { arch: "arm64", cpuBrand: "Apple M3", hostname: "mac", ollamaPorts: [11434, 11435], osVersion: "15.1", ramGB: 24 };

// The steps of one start page: the built-in ones and what a test defines.
let steps: StartupSteps;
let models: ModelClient;
let state: PageStateStore;
let page: StartPage;
let notices: Notices;
const runStartPage = () => page.run();
const startedLoops = () => page.startedLoops();

// The start page of a new page life, its built-in steps speaking to this model client.
function open({ client, storage }: Pick<Handed, "client" | "storage">, over: ModelClient = modelsAt()) {
  models = over;
  notices = createNotices();
  steps = { ...builtInSteps(models, state, () => undefined, client, notices, () => 1700000000000) };
  page = createStartPage(steps, createSecrets(client, storage), client);
}

beforeEach(() => {
  state = createPageState(11434);
  open(outsideShell());
});
afterEach(() => {
  page.close();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("background loops", () => {
  it("start once per page life and stop when the page closes", () => {
    const stop = vi.fn();
    const start = vi.fn(() => stop);
    const loops = createLoops();
    expect(loops.startOnce("heartbeat", start)).toBe(true);
    expect(loops.startOnce("heartbeat", start)).toBe(false);
    expect(start).toHaveBeenCalledTimes(1);
    loops.stopAll();
    expect(stop).toHaveBeenCalledTimes(1);
    expect(loops.started()).toEqual([]);
  });

  it("run once after the first delay and then on every interval counted from the start", () => {
    vi.useFakeTimers();
    const run = vi.fn();
    const stop = every(60_000, run, 30_000);
    vi.advanceTimersByTime(30_000);
    expect(run).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(30_000);
    expect(run).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(60_000);
    expect(run).toHaveBeenCalledTimes(3);
    stop();
    vi.advanceTimersByTime(120_000);
    expect(run).toHaveBeenCalledTimes(3);
  });
});

describe("start page start-up", () => {
  let server: FakeOllama;
  beforeEach(async () => {
    server = await new FakeOllama().start();
  });
  afterEach(() => server.stop());

  function page(answers: Record<string, unknown>) {
    const made = inShell({ answers });
    // The built-in steps speak to the fake server.
    open(made, modelsAt(server.url, { commands: made.client }));
    return made;
  }

  it("reads the system facts in the window and sets the context size from the RAM", async () => {
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    const { bridge } = page({ get_system_info: systemInfo, check_ollama_warning: "Upgrade Ollama" });
    expect(models.contextSize()).toBe(4096);
    await runStartPage();
    expect(models.contextSize()).toBe(16384);
    expect(log).toHaveBeenCalledWith("[Quor] Context window: 16384 tokens (24GB RAM)");
    expect(state.get().versionWarning).toBe("Upgrade Ollama");
    expect(state.get().ollamaPorts).toEqual([11434, 11435]);
    bridge.emit("update-available", { version: "0.6.0" });
    expect(state.get().updateAvailable).toEqual({ version: "0.6.0" });
    // The version warning stands: the model watch's test reports the Metal fault.
    await until(() => state.get().localModel !== null);
    expect(state.get()).toMatchObject({ serverOnline: true, localModel: "failed", localModelReason: "metal_compat" });
  });

  it("says in a notice that the page was reloaded after its web process was lost, each time the shell tells it", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    const { bridge } = page({ get_system_info: systemInfo, check_ollama_warning: "" });
    await runStartPage();
    expect(notices.current()).toEqual([]);
    bridge.emit("page-reloaded", "crashed");
    expect(notices.current()).toEqual([
      {
        id: "page-reloaded",
        title: "Page reloaded",
        body: "The window's page stopped unexpectedly and was reloaded; an answer in progress was cut off.",
        emoji: "⚠️",
        priority: "high",
        timestamp: 1700000000000,
      },
    ]);
    // A loss for memory says so; the notice replaces the one before. A reason this page does not
    // know reads as a crash.
    bridge.emit("page-reloaded", "memory");
    expect(notices.current().map((n) => n.body)).toEqual([
      "The window's page stopped unexpectedly (it ran out of memory) and was reloaded; an answer in progress was cut off.",
    ]);
    bridge.emit("page-reloaded", "gone");
    expect(notices.current().map((n) => n.body)).toEqual([
      "The window's page stopped unexpectedly and was reloaded; an answer in progress was cut off.",
    ]);
    expect(startedLoops()).toEqual(expect.arrayContaining(["page-reloaded", "update-available"]));
  });

  it("runs the steps in order, the immediate ones without waiting for the session check", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    page({ get_system_info: { ...systemInfo, ramGB: 0 }, check_ollama_warning: "" });
    const order: string[] = [];
    let endSession!: () => void;
    steps.panel = { run: () => void order.push("panel") };
    steps.session = { run: () => (order.push("session"), new Promise<void>((r) => (endSession = r))) };
    steps.autonomous = { shell: true, loop: true, run: () => void order.push("autonomous") };
    steps.onboarding = { run: () => void order.push("onboarding") };
    steps.heartbeat = { shell: true, loop: true, run: () => void order.push("heartbeat") };
    steps.conversations = { run: () => void order.push("conversations") };
    const run = runStartPage();
    await until(() => order.includes("autonomous"));
    expect(order).toEqual(["panel", "session", "autonomous"]);
    endSession();
    await run;
    expect(order).toEqual(["panel", "session", "autonomous", "onboarding", "heartbeat", "conversations"]);
    expect(models.contextSize()).toBe(4096); // RAM unknown

    // A second start-up (a session change) starts no loop again.
    steps.session = { run: () => void order.push("session") };
    await runStartPage();
    expect(order.filter((s) => s === "heartbeat")).toHaveLength(1);
    expect(order.filter((s) => s === "autonomous")).toHaveLength(1);
    expect(order.filter((s) => s === "onboarding")).toHaveLength(2);
    expect(startedLoops()).toEqual(expect.arrayContaining(["autonomous", "heartbeat", "model-watch", "update-available"]));
  });

  it("outside the window skips the shell steps and still finishes", async () => {
    const ran: string[] = [];
    steps.heartbeat = { shell: true, loop: true, run: () => void ran.push("heartbeat") };
    steps.conversations = { run: () => void ran.push("conversations") };
    await runStartPage();
    expect(ran).toEqual(["conversations"]);
  });

  it("keeps going when a step fails", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const ran: string[] = [];
    steps.onboarding = { run: () => { throw new Error("bad"); } };
    steps.conversations = { run: () => void ran.push("conversations") };
    await runStartPage();
    expect(ran).toEqual(["conversations"]);
    expect(error).toHaveBeenCalledWith("[Quor] Start-up step onboarding failed:", "bad");
  });
});
