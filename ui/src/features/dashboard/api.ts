// What the dashboard reads and starts: the memory store's figures and the training commands.
// Outside the window there is no store: the dashboard then shows its empty figures.
import type { CommandClient } from "../../lib/bridge";
import type { TrainingCheck, TrainingStatus } from "../../lib/training";

export interface DashboardApi {
  inWindow(): boolean;
  stats(): Promise<unknown>;
  accuracy(): Promise<unknown>;
  learnings(limit: number): Promise<unknown>;
  timeline(days: number): Promise<unknown>;
}

// The page's training client: each read gives its fallback when the backend cannot say.
export interface DashboardTraining {
  checkTraining(): Promise<TrainingCheck>;
  trainingStatus(): Promise<TrainingStatus>;
  startTraining(): Promise<unknown>;
}

export interface DashboardSources {
  api: DashboardApi;
  training: DashboardTraining;
}

export function createDashboardApi(client: Pick<CommandClient, "call" | "mode">): DashboardApi {
  return {
    inWindow: () => client.mode() === "shell",
    stats: () => client.call("memory_get_stats"),
    accuracy: () => client.call("memory_get_accuracy"),
    learnings: (limit) => client.call("memory_get_learnings", { limit }),
    timeline: (days) => client.call("memory_get_timeline", { days }),
  };
}
