// The backend's queue of goals: the runner reads and marks it, and the checkpoints it keeps are
// what a page that opens again resumes from.
import type { CommandClient } from "../../lib/commandClient";

export interface QueuedGoal {
  goal: string;
  maxSteps: number;
  budgetMs: number | null;
  sessionId: null;
  context: string | null;
  priority: number;
}

export interface Checkpoint {
  taskId: string;
  step: number;
  messages: string;
  toolSummary: string;
}

export interface AutonomousApi {
  queue(): Promise<unknown>;
  queueTask(goal: QueuedGoal): Promise<unknown>;
  resume(taskId: string): Promise<unknown>;
  markDone(taskId: string, result: string): Promise<unknown>;
  markFailed(taskId: string, reason: string): Promise<unknown>;
  checkpoint(checkpoint: Checkpoint): Promise<unknown>;
}

export function createAutonomousApi(client: Pick<CommandClient, "call">): AutonomousApi {
  return {
    queue: () => client.call("autonomous_get_queue"),
    queueTask: (goal) => client.call("autonomous_queue_task", { ...goal }),
    resume: (taskId) => client.call("autonomous_resume_task", { taskId }),
    markDone: (taskId, result) => client.call("autonomous_mark_done", { taskId, result }),
    markFailed: (taskId, reason) => client.call("autonomous_mark_failed", { taskId, reason }),
    checkpoint: (checkpoint) => client.call("autonomous_checkpoint", { ...checkpoint }),
  };
}
