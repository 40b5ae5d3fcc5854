// What the dashboard reads and starts: the memory store's figures and the training commands.
// Outside the window there is no store: the dashboard then shows its empty figures.
import type { AnswerOf, CommandClient } from "../../lib/commandClient";
import type { Training } from "../../lib/training";

export interface DashboardApi {
  inWindow(): boolean;
  stats(): AnswerOf<"memory_get_stats">;
  accuracy(): AnswerOf<"memory_get_accuracy">;
  learnings(limit: number): AnswerOf<"memory_get_learnings">;
  timeline(days: number): AnswerOf<"memory_get_timeline">;
}

// The page's training client: each read gives its fallback when the backend cannot say.
export type DashboardTraining = Pick<Training, "checkTraining" | "trainingStatus" | "startTraining">;

export interface DashboardSources {
  api: DashboardApi;
  training: DashboardTraining;
}

export function createDashboardApi(client: Pick<CommandClient, "call" | "inShell">): DashboardApi {
  return {
    inWindow: () => client.inShell,
    stats: () => client.call("memory_get_stats"),
    accuracy: () => client.call("memory_get_accuracy"),
    learnings: (limit) => client.call("memory_get_learnings", { limit }),
    timeline: (days) => client.call("memory_get_timeline", { days }),
  };
}
