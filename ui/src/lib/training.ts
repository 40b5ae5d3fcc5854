// Thin client of the training commands; outside the window each gives its fallback.
import type { CommandClient } from "./commandClient";
import type { TrainingCheck as BackendCheck, TrainingStart, TrainingStatus } from "./commandTypes";

export type { TrainingStatus };

// The backend's check, or the fallback that carries only what the page shows without it.
export type TrainingCheck = Pick<BackendCheck, "mlxAvailable" | "ollamaRunning" | "exampleCount" | "minExamples" | "ready"> & Partial<BackendCheck>;

const NO_CHECK: TrainingCheck = { mlxAvailable: false, ollamaRunning: false, exampleCount: 0, minExamples: 30, ready: false };
const NO_STATUS: TrainingStatus = { lastTrained: "never", adapterCount: 0, logTail: "" };

export interface Training {
  logInteraction(userMessage: string, assistantResponse: string, modelSource: string): Promise<void>;
  checkTraining(): Promise<TrainingCheck>;
  trainingStatus(): Promise<TrainingStatus>;
  startTraining(): Promise<TrainingStart>;
}

export function createTraining(client: CommandClient): Training {
  return {
    async logInteraction(userMessage, assistantResponse, modelSource) {
      if (!client.inShell) return;
      // The training log is best-effort: a lost line never holds up a chat.
      await client.call("training_log_interaction", { userMessage, assistantResponse, modelSource }).catch(() => undefined);
    },
    async checkTraining() {
      if (!client.inShell) return { ...NO_CHECK };
      // The backend's training state unknown: shown as no check.
      return client.call("training_check").catch(() => ({ ...NO_CHECK }));
    },
    async trainingStatus() {
      if (!client.inShell) return { ...NO_STATUS };
      // The backend's training state unknown: shown as never trained.
      return client.call("training_status").catch(() => ({ ...NO_STATUS }));
    },
    async startTraining() {
      if (!client.inShell) throw new Error("Training is not available: Quor is not running inside the desktop window");
      return client.call("training_start");
    },
  };
}
