// The autonomous runner against a fake of the backend's queue (its commands answer as the real
// ones do: checkpoints set the task running with their step count, the queue lists the open
// tasks by priority, the newest checkpoint is what a resume reads).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createModelRoles, type ModelRoles } from "../../../src/lib/tiers";
import {
  createAutonomousApi,
  createRunner,
  makeStepFunction,
  STEP_SYSTEM,
  type QueueOptions,
  type Runner,
  type RunnerEvent,
  type StepFunction,
} from "../../../src/features/autonomous";
import { followRunner } from "../../../src/app/runnerPlug";
import type { ChatState } from "../../../src/features/chat";
import { createNotices } from "../../../src/lib/notices";
import { createPageState } from "../../../src/lib/pageState";
import type { ChatMessage, ChatOptions } from "../../../src/lib/ollama";
import { inShell } from "../../support/page-env";
import { until } from "../../support/fake-service";
import type { FakeBridge } from "../../support/fake-bridge.js";
import type { AutonomousTask } from "../../../src/lib/commandTypes";
import { FIXED_INFERENCE_SERVER } from "../../../src/lib/inferenceServer";

// The page's notices, new for each test.
let board = createNotices();

interface StoredTask extends AutonomousTask {
  checkpoints: { step: number; messages: string; summary: string | null }[];
}

// The backend's queue outlives the page: one store, installed into each page's bridge.
class FakeQueue {
  tasks: StoredTask[] = [];
  private next = 0;

  install(bridge: FakeBridge): void {
    const task = (args: Record<string, unknown>) => {
      const found = this.tasks.find((t) => t.id === args.taskId);
      if (!found) throw "Task not found";
      return found;
    };
    bridge.handle("autonomous_queue_task", (a) => {
      const id = (++this.next).toString(16).padStart(16, "0");
      this.tasks.push({
        id,
        goal: String(a.goal),
        status: "queued",
        priority: typeof a.priority === "number" ? a.priority : 5,
        context: null,
        result: null,
        step_count: 0,
        max_steps: typeof a.maxSteps === "number" ? a.maxSteps : 50,
        budget_ms: typeof a.budgetMs === "number" ? a.budgetMs : null,
        created_at: this.next,
        started_at: null,
        finished_at: null,
        session_id: null,
        checkpoints: [],
      });
      return id;
    });
    bridge.handle("autonomous_get_queue", () =>
      this.tasks
        .filter((t) => ["queued", "running", "paused"].includes(t.status))
        .sort((a, b) => a.priority - b.priority || a.created_at - b.created_at)
        .map(({ checkpoints: _c, ...row }) => ({ ...row })),
    );
    bridge.handle("autonomous_checkpoint", (a) => {
      const t = task(a);
      t.status = "running";
      t.step_count = Number(a.step);
      t.checkpoints = [...t.checkpoints, { step: Number(a.step), messages: String(a.messages), summary: (a.toolSummary as string) ?? null }].slice(-10);
      return null;
    });
    bridge.handle("autonomous_resume_task", (a) => task(a).checkpoints.at(-1)?.messages ?? null);
    bridge.handle("autonomous_mark_done", (a) => {
      Object.assign(task(a), { status: "done", result: a.result });
      return null;
    });
    bridge.handle("autonomous_mark_failed", (a) => {
      Object.assign(task(a), { status: "failed", result: a.reason });
      return null;
    });
  }
}

let queue: FakeQueue;
let bridge: FakeBridge;
let events: RunnerEvent[];
// One runner for each test, reached through the names its parts had; its step function and its
// clock may change while a test runs.
let runner: Runner;
// The model roles of the test's page, which the step function picks its tier by.
let roles: ModelRoles;
let stepFunction: StepFunction | null = null;
let clock: (() => number) | null = null;
const onRunnerEvent = (listener: (event: RunnerEvent) => void) => runner.onRunnerEvent(listener);
const queueTask = (goal: string, options?: QueueOptions) => runner.queueTask(goal, options);
const startRunner = () => runner.startRunner();
const stopRunner = () => runner.stopRunner();
const runnerRunning = () => runner.runnerRunning();

let unsubscribe: () => void;

async function page(): Promise<void> {
  const handed = inShell();
  bridge = handed.bridge;
  roles = createModelRoles(handed.storage);
  runner = createRunner({ step: () => stepFunction, now: () => (clock ?? Date.now)(), api: createAutonomousApi(handed.client) });
  queue.install(bridge);
  events = [];
  unsubscribe = await onRunnerEvent((e) => events.push(e));
}

beforeEach(async () => {
  queue = new FakeQueue();
  await page();
  vi.spyOn(console, "log").mockImplementation(() => {});
});
afterEach(() => {
  stopRunner();
  unsubscribe();
  stepFunction = null;
  clock = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const finished = (id: string) => () => queue.tasks.find((t) => t.id === id)?.status === "done" || queue.tasks.find((t) => t.id === id)?.status === "failed";

// A model stream that answers "Did step n." and records what it was asked.
function fakeModel(answer: (call: number) => string | Promise<string> = (n) => "Did step " + n + ".") {
  const asked: { messages: ChatMessage[]; options: ChatOptions }[] = [];
  const stream = async function* (messages: ChatMessage[], options: ChatOptions) {
    asked.push({ messages, options });
    yield await answer(asked.length);
  };
  return { asked, stream };
}

describe("queueing", () => {
  it("queues through the backend with the defaults and tells the subscribers", async () => {
    const id = await queueTask("Tidy my Downloads folder");
    expect(bridge.callsOf("autonomous_queue_task")[0].args).toEqual({
      goal: "Tidy my Downloads folder",
      maxSteps: 50,
      budgetMs: null,
      sessionId: null,
      context: null,
      priority: 5,
    });
    await queueTask("Later", { maxSteps: 3, budgetMs: 60_000, context: "ctx", priority: 1 });
    expect(bridge.callsOf("autonomous_queue_task")[1].args).toEqual({ goal: "Later", maxSteps: 3, budgetMs: 60_000, sessionId: null, context: "ctx", priority: 1 });
    expect(events[0]).toEqual({ type: "queued", taskId: id, goal: "Tidy my Downloads folder" });
  });
});

describe("running a task", () => {
  it("runs, checkpoints every fifth step, and resumes from the last checkpoint after the page reloads", async () => {
    // The page reaches the balanced server as well.
    const state = createPageState(11434);
    state.update({ ollamaPorts: [11434, 11435] });
    const id = await queueTask("Write the quarterly report");
    // The eighth step is still with the model when the page closes.
    let release: () => void = () => undefined;
    const held = new Promise<string>((resolve) => (release = () => resolve("Did step 8.")));
    const first = fakeModel((n) => (n === 8 ? held : "Did step " + n + "."));
    stepFunction = makeStepFunction(first.stream, FIXED_INFERENCE_SERVER.balancedPort, () => state.get().ollamaPorts, roles);
    startRunner();
    await until(() => first.asked.length === 8);
    expect(queue.tasks[0].checkpoints.map((c) => c.step)).toEqual([5]);
    expect(queue.tasks[0].checkpoints[0]).toEqual({
      step: 5,
      messages: JSON.stringify([{ role: "assistant", content: "Did step 5." }]),
      summary: "Step 5: Did step 5.",
    });
    // The first step has the goal alone; each later one the reply before it and the continue line.
    expect(first.asked[0].messages).toEqual([{ role: "user", content: "Write the quarterly report" }]);
    expect(first.asked[1].messages).toEqual([
      { role: "assistant", content: "Did step 1." },
      { role: "user", content: "Continue working toward the goal: Write the quarterly report" },
    ]);
    expect(first.asked[0].options).toEqual({ model: "gemma4:e4b", port: 11435, background: true, temperature: 0.4, system: STEP_SYSTEM });

    // Closing the page stops the loop between steps: the step in flight still counts, no more start.
    stopRunner();
    release();
    await until(() => events.some((e) => e.type === "step" && e.step === 8));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(first.asked).toHaveLength(8);
    expect(queue.tasks[0].status).toBe("running");

    // The page opens again: the task comes first again and goes on from step 5.
    unsubscribe();
    await page();
    state.update({ ollamaPorts: [11434] });
    const second = fakeModel((n) => (n === 2 ? "  Report filed. [TASK_COMPLETE]  " : "Did step " + (5 + n) + "."));
    stepFunction = makeStepFunction(second.stream, FIXED_INFERENCE_SERVER.balancedPort, () => state.get().ollamaPorts, roles);
    startRunner();
    await until(finished(id));
    expect(second.asked[0].messages).toEqual([
      { role: "assistant", content: "Did step 5." },
      { role: "user", content: "Continue working toward the goal: Write the quarterly report" },
    ]);
    expect(second.asked[0].options.port).toBeUndefined(); // the main server's default address
    expect(events.filter((e) => e.type === "step").map((e) => (e as { step: number }).step)).toEqual([6, 7]);
    expect(queue.tasks[0]).toMatchObject({ status: "done", result: "Report filed." });
    expect(events.at(-1)).toEqual({ type: "complete", taskId: id, result: "Report filed." });
  });

  it("ends a task at its step cap with the max-steps result, with checkpoints every fifth step", async () => {
    const id = await queueTask("Never finishes");
    const steps: number[] = [];
    stepFunction = async (_goal, { step }) => {
      steps.push(step);
      return { text: "working", done: false };
    };
    startRunner();
    await until(finished(id));
    expect(steps).toHaveLength(50);
    expect(bridge.callsOf("autonomous_checkpoint").map((c) => c.args.step)).toEqual([5, 10, 15, 20, 25, 30, 35, 40, 45, 50]);
    expect(queue.tasks[0].result).toBe("Reached max steps (50). Last progress saved in checkpoints.");
    expect(events.at(-1)).toEqual({ type: "complete", taskId: id, result: "Max steps reached" });
  });

  it("ends a task past its budget at the next step boundary", async () => {
    let now = 1_000_000;
    clock = () => now;
    const id = await queueTask("Within a minute", { budgetMs: 60_000 });
    const step: StepFunction = async () => {
      now += 25_000;
      return { text: "step", done: false };
    };
    stepFunction = step;
    startRunner();
    await until(finished(id));
    // 0, 25 and 50 s are within the minute; at 75 s the budget is spent.
    expect(queue.tasks[0].result).toBe("Budget exhausted after 3 steps.");
    expect(events.at(-1)).toEqual({ type: "complete", taskId: id, result: "Budget exhausted" });
  });

  it("fails a task whose step fails, with the failure's text", async () => {
    const id = await queueTask("Broken model");
    stepFunction = async () => {
      throw new Error("Ollama error (500): model failed to load");
    };
    startRunner();
    await until(finished(id));
    expect(bridge.callsOf("autonomous_mark_failed")[0].args).toEqual({ taskId: id, reason: "Ollama error (500): model failed to load" });
    expect(events.at(-1)).toEqual({ type: "failed", taskId: id, reason: "Ollama error (500): model failed to load" });
  });

  it("goes on when a checkpoint fails, and crashes the loop when a limit cannot be recorded", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await queueTask("Five steps", { maxSteps: 6 });
    bridge.fail("autonomous_checkpoint", "Prune error: disk I/O error");
    bridge.fail("autonomous_mark_done", "Query error: database is locked");
    stepFunction = async () => ({ text: "s", done: false });
    startRunner();
    await until(() => error.mock.calls.length > 0);
    expect(warn).toHaveBeenCalledWith("[Quor Autonomous] Checkpoint failed:", "Prune error: disk I/O error");
    expect(error).toHaveBeenCalledWith("[Autonomous] Loop crashed:", "Query error: database is locked");
    expect(bridge.callsOf("autonomous_mark_done")[0].args.result).toBe("Reached max steps (6). Last progress saved in checkpoints.");
    await until(() => !runnerRunning());
  });

  it("runs nothing without a step function", async () => {
    const log = vi.mocked(console.log);
    await queueTask("Nobody to run it");
    startRunner();
    await until(() => log.mock.calls.some((c) => c[0] === "[Autonomous] No generation trigger registered — cannot execute task"));
    expect(queue.tasks[0].status).toBe("queued");
  });
});

describe("the loop", () => {
  it("asks an empty queue every 10 s, and counts a failing read as empty", async () => {
    vi.useFakeTimers();
    bridge.fail("autonomous_get_queue", "Query error: no such table");
    startRunner();
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf("autonomous_get_queue")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(9999);
    expect(bridge.callsOf("autonomous_get_queue")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.callsOf("autonomous_get_queue")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(bridge.callsOf("autonomous_get_queue")).toHaveLength(4);
    stopRunner();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(bridge.callsOf("autonomous_get_queue")).toHaveLength(4);
  });

  it("starts once per page and logs its start and stop", async () => {
    vi.useFakeTimers();
    bridge.answer("autonomous_get_queue", []);
    const log = vi.mocked(console.log);
    startRunner();
    startRunner();
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf("autonomous_get_queue")).toHaveLength(1);
    stopRunner();
    expect(log.mock.calls.map((c) => c[0])).toEqual(["[Quor Autonomous] Session started", "[Quor Autonomous] Session stopped"]);
  });
});

describe("the chat's task rows", () => {
  function chat(rows: Partial<ChatState["loopTasks"][number]>[]) {
    let state = { loopTasks: rows.map((r) => ({ id: "", goal: "", status: "queued", priority: 5, step_count: 0, max_steps: 50, created_at: "", ...r })) } as ChatState;
    return { snapshot: () => state, update: (change: Partial<ChatState>) => (state = { ...state, ...change }) };
  }

  it("follow the runner's events, and a finished task leaves a notice", () => {
    board = createNotices();
    const c = chat([{ id: "a", goal: "A" }, { id: "b", goal: "B" }]);
    followRunner(c, board, { type: "step", taskId: "a", step: 3, summary: "x" });
    expect(c.snapshot().loopTasks.map((r) => [r.id, r.status, r.step_count])).toEqual([["a", "running", 3], ["b", "queued", 0]]);
    followRunner(c, board, { type: "complete", taskId: "a", result: "r".repeat(150) });
    followRunner(c, board, { type: "failed", taskId: "b", reason: "Ollama error" });
    followRunner(c, board, { type: "step", taskId: "unknown", step: 1, summary: "" });
    expect(c.snapshot().loopTasks.map((r) => [r.id, r.status, r.result])).toEqual([["a", "done", "r".repeat(150)], ["b", "failed", "Ollama error"]]);
    expect(board.current().map((n) => [n.title, n.body, n.emoji, n.priority])).toEqual([["Autonomous task complete", "r".repeat(120), "✓", "medium"]]);
  });
});
