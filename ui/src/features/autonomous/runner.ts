// The loop that works through the backend's queue of goals one concrete step at a time. The
// backend keeps only the queue and the checkpoints; everything that decides what happens next
// (limits, completion, resuming) lives here, so a page that closes mid-task picks the same task up
// from its newest checkpoint when it opens again.
import type { AutonomousTask } from "../../lib/commandTypes";
import { errorText } from "../../lib/errors";
import type { AutonomousApi } from "./api";

export type QueuedTask = Pick<AutonomousTask, "id" | "goal" | "step_count" | "max_steps" | "budget_ms">;

export type RunnerEvent =
  | { type: "queued"; taskId: string; goal: string }
  | { type: "step"; taskId: string; step: number; summary: string }
  | { type: "complete"; taskId: string; result: string }
  | { type: "failed"; taskId: string; reason: string };

export interface StepContext {
  taskId: string;
  step: number;
  previousMessages: string | null;
}

export type StepFunction = (goal: string, context: StepContext) => Promise<{ text: string; done: boolean }>;

export interface QueueOptions {
  maxSteps?: number;
  budgetMs?: number;
  context?: string;
  priority?: number;
}

const EMPTY_QUEUE_WAIT_MS = 10_000;
const BETWEEN_TASKS_MS = 500;
const CHECKPOINT_EVERY = 5;

// Resolves after `ms`, or at once when the signal is cancelled (the loop then sees it and ends).
function wait(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal.aborted) return resolve();
    const done = () => {
      clearTimeout(timer);
      signal.removeEventListener("abort", done);
      resolve();
    };
    const timer = setTimeout(done, ms);
    signal.addEventListener("abort", done, { once: true });
  });
}

async function readQueue(api: Pick<AutonomousApi, "queue">): Promise<QueuedTask[]> {
  try {
    return await api.queue();
  } catch {
    // A queue that cannot be read is worked as empty: the loop waits and asks again.
    return [];
  }
}

const reply = (text: string) => JSON.stringify([{ role: "assistant", content: text }]);

export interface RunnerDeps {
  // Asked at each task: the model step that works towards a goal, or null while there is none.
  step: () => StepFunction | null;
  now: () => number;
  // The backend's queue and its checkpoints.
  api: AutonomousApi;
}

export interface Runner {
  queueTask(goal: string, options?: QueueOptions): Promise<string>;
  onRunnerEvent(listener: (event: RunnerEvent) => void): Promise<() => void>;
  runLoop(signal: AbortSignal): Promise<void>;
  // One loop per page: starts it unless it runs; the returned function stops it between steps.
  startRunner(): () => void;
  stopRunner(): void;
  runnerRunning(): boolean;
}

export function createRunner(deps: RunnerDeps): Runner {
  const { api } = deps;
  const listeners = new Set<(event: RunnerEvent) => void>();
  async function onRunnerEvent(listener: (event: RunnerEvent) => void): Promise<() => void> {
    listeners.add(listener);
    return () => listeners.delete(listener);
  }

  function send(event: RunnerEvent): void {
    for (const listener of Array.from(listeners)) {
      try {
        listener(event);
      } catch (error) {
        console.error("[Quor Autonomous] Listener failed:", errorText(error));
      }
    }
  }

  async function queueTask(goal: string, options: QueueOptions = {}): Promise<string> {
    const id = await api.queueTask({
      goal,
      maxSteps: options.maxSteps ?? 50,
      budgetMs: options.budgetMs ?? null,
      sessionId: null,
      context: options.context ?? null,
      priority: options.priority ?? 5,
    });
    const taskId = String(id);
    send({ type: "queued", taskId, goal });
    return taskId;
  }

  async function runTask(task: QueuedTask, signal: AbortSignal): Promise<void> {
    const step = deps.step();
    if (!step) {
      console.log("[Autonomous] No generation trigger registered — cannot execute task");
      return;
    }
    let previous: string | null = null;
    try {
      const resumed = await api.resume(task.id);
      previous = typeof resumed === "string" ? resumed : null;
    } catch {
      // No saved progress starts the task from its first step.
      previous = null;
    }
    let counter = previous !== null ? task.step_count : 0;
    const started = deps.now();

    while (!signal.aborted) {
      if (counter >= task.max_steps) {
        await api.markDone(task.id, "Reached max steps (" + task.max_steps + "). Last progress saved in checkpoints.");
        send({ type: "complete", taskId: task.id, result: "Max steps reached" });
        return;
      }
      if (task.budget_ms != null && deps.now() - started > task.budget_ms) {
        await api.markDone(task.id, "Budget exhausted after " + counter + " steps.");
        send({ type: "complete", taskId: task.id, result: "Budget exhausted" });
        return;
      }

      let result: { text: string; done: boolean };
      try {
        result = await step(task.goal, { taskId: task.id, step: counter, previousMessages: previous });
      } catch (error) {
        const reason = errorText(error);
        // The failure is still sent below; a mark that fails only leaves the stored task as it was.
        await api.markFailed(task.id, reason).catch(() => undefined);
        send({ type: "failed", taskId: task.id, reason });
        return;
      }
      counter += 1;
      previous = reply(result.text);
      send({ type: "step", taskId: task.id, step: counter, summary: result.text.slice(0, 100) });

      if (counter % CHECKPOINT_EVERY === 0) {
        try {
          await api.checkpoint({
            taskId: task.id,
            step: counter,
            messages: previous,
            toolSummary: "Step " + counter + ": " + result.text.slice(0, 80),
          });
        } catch (error) {
          console.warn("[Quor Autonomous] Checkpoint failed:", errorText(error));
        }
      }
      if (result.done) {
        await api.markDone(task.id, result.text);
        send({ type: "complete", taskId: task.id, result: result.text });
        return;
      }
    }
  }

  async function runLoop(signal: AbortSignal): Promise<void> {
    while (!signal.aborted) {
      const queue = await readQueue(api);
      // eslint-disable-next-line @typescript-eslint/no-unnecessary-condition -- cancelled while the queue was read
      if (signal.aborted) return;
      if (queue.length === 0) {
        await wait(EMPTY_QUEUE_WAIT_MS, signal);
        continue;
      }
      await runTask(queue[0], signal);
      // eslint-disable-next-line @typescript-eslint/no-unnecessary-condition -- cancelled while the task ran
      if (!signal.aborted) await wait(BETWEEN_TASKS_MS, signal);
    }
  }

  let running: AbortController | null = null;

  function startRunner(): () => void {
    if (!running) {
      const controller = new AbortController();
      running = controller;
      console.log("[Quor Autonomous] Session started");
      runLoop(controller.signal)
        .catch((error) => console.error("[Autonomous] Loop crashed:", errorText(error)))
        .finally(() => {
          if (running === controller) running = null;
        });
    }
    return stopRunner;
  }

  function stopRunner(): void {
    if (!running) return;
    running.abort();
    running = null;
    console.log("[Quor Autonomous] Session stopped");
  }

  function runnerRunning(): boolean {
    return running !== null;
  }

  return { queueTask, onRunnerEvent, runLoop, startRunner, stopRunner, runnerRunning };
}
