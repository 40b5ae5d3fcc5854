// The page's own light check-up: every 15 minutes (first 30 s after start) it runs the switched-on
// checks that are due, keeps each finding, and tells its subscribers of findings and failures.
import type { PageStorage } from "../../lib/storageKeys";
import type { ModelRoles } from "../../lib/tiers";
import { errorText } from "../../lib/errors";
import {
  HEARTBEAT_TASKS,
  heartbeatTaskEnabled,
  storeHeartbeatFinding,
  type HeartbeatTaskId,
  type HeartbeatTaskInfo,
} from "../../lib/heartbeatTasks";
import type { ModelClient } from "../../lib/ollama";
import { every, type Stop } from "../../lib/startup";
import { commandChecks, runCheck, type CheckCommands, type CheckDeps } from "./checks";
import { isDue } from "./schedule";

export const HEARTBEAT_FIRST_MS = 30_000;
export const HEARTBEAT_EVERY_MS = 900_000;

export type FindingSubscriber = (taskId: HeartbeatTaskId, finding: string) => void;
export type FailureSubscriber = (taskId: HeartbeatTaskId, taskName: string, error: unknown) => void;

export interface HeartbeatOptions {
  // The briefing's writer.
  models: Pick<ModelClient, "generate" | "portForTier">;
  // The command wrappers the checks send through, over the page's command client; a test may swap
  // single checks.
  wrappers: CheckCommands;
  checks?: Partial<CheckDeps>;
  now?: () => number;
  // The page's storage: the task switches are read there and the findings kept there.
  storage: Pick<PageStorage, "readJson" | "writeJson">;
  // The background role's model, for the briefing.
  roles: Pick<ModelRoles, "tierForRole">;
}

export interface Heartbeat {
  start(): Stop;
  stop(): void;
  tick(): Promise<void>;
  running(): boolean;
  onFinding(subscriber: FindingSubscriber): Stop;
  onFailure(subscriber: FailureSubscriber): Stop;
}

function notify<A extends unknown[]>(subscribers: Set<(...args: A) => void>, ...args: A): void {
  for (const subscriber of Array.from(subscribers)) {
    try {
      subscriber(...args);
    } catch (error) {
      console.error("[Quor Heartbeat] Subscriber failed:", error);
    }
  }
}

export function createHeartbeat(options: HeartbeatOptions): Heartbeat {
  const { models } = options;
  const deps: CheckDeps = {
    ...commandChecks(options.wrappers),
    generate: (prompt, generateOptions) => models.generate(prompt, generateOptions),
    portForTier: (tier) => models.portForTier(tier),
    roles: options.roles,
    ...options.checks,
  };
  const now = options.now ?? (() => Date.now());
  // In memory only: after a reload every switched-on task is due at the first tick.
  const lastRun = new Map<HeartbeatTaskId, number>();
  const findings = new Set<FindingSubscriber>();
  const failures = new Set<FailureSubscriber>();
  let cancel: Stop | null = null;

  async function runTask(task: HeartbeatTaskInfo): Promise<void> {
    const started = now();
    try {
      const finding = await runCheck(task.id, deps);
      lastRun.set(task.id, started);
      if (!finding) return;
      console.log(`[Quor Heartbeat] ${task.name}: ${finding.slice(0, 100)}`);
      try {
        storeHeartbeatFinding(options.storage, { taskId: task.id, result: finding, timestamp: now() });
      } catch {
        // a full or missing storage loses the finding, not the notice
      }
      notify(findings, task.id, finding);
    } catch (error) {
      // lastRun stays as it was: the task is due again at the next tick.
      console.error(`[Quor Heartbeat] ${task.name} failed:`, errorText(error));
      notify(failures, task.id, task.name, error);
    }
  }

  async function tick(): Promise<void> {
    for (const task of HEARTBEAT_TASKS) {
      if (!cancel) return;
      if (!heartbeatTaskEnabled(options.storage, task)) continue;
      if (!isDue(task.schedule, lastRun.get(task.id) ?? 0, now())) continue;
      await runTask(task);
    }
  }

  const heartbeat: Heartbeat = {
    start() {
      if (!cancel) {
        cancel = every(HEARTBEAT_EVERY_MS, tick, HEARTBEAT_FIRST_MS);
        console.log("[Quor Heartbeat] Started (15-minute interval)");
      }
      return () => heartbeat.stop();
    },
    stop() {
      cancel?.();
      cancel = null;
    },
    tick,
    running: () => cancel !== null,
    onFinding(subscriber) {
      findings.add(subscriber);
      return () => findings.delete(subscriber);
    },
    onFailure(subscriber) {
      failures.add(subscriber);
      return () => failures.delete(subscriber);
    },
  };
  return heartbeat;
}
