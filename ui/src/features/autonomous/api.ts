// The backend's queue of goals: the runner reads and marks it, and the checkpoints it keeps are
// what a page that opens again resumes from.
import type { AnswerOf, CommandClient } from "../../lib/commandClient";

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
  queue(): AnswerOf<"autonomous_get_queue">;
  queueTask(goal: QueuedGoal): AnswerOf<"autonomous_queue_task">;
  resume(taskId: string): AnswerOf<"autonomous_resume_task">;
  markDone(taskId: string, result: string): AnswerOf<"autonomous_mark_done">;
  markFailed(taskId: string, reason: string): AnswerOf<"autonomous_mark_failed">;
  checkpoint(checkpoint: Checkpoint): AnswerOf<"autonomous_checkpoint">;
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
