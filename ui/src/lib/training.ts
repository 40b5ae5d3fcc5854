// Thin client of the training commands; outside the window each gives its fallback.
import { callCommand, isShell } from "./bridge";

export interface TrainingCheck {
  mlxAvailable: boolean;
  ollamaRunning: boolean;
  exampleCount: number;
  minExamples: number;
  ready: boolean;
}

export interface TrainingStatus {
  lastTrained: string;
  adapterCount: number;
  logTail: string;
}

const NO_CHECK: TrainingCheck = { mlxAvailable: false, ollamaRunning: false, exampleCount: 0, minExamples: 30, ready: false };
const NO_STATUS: TrainingStatus = { lastTrained: "never", adapterCount: 0, logTail: "" };

export async function logInteraction(userMessage: string, assistantResponse: string, modelSource: string): Promise<void> {
  if (!isShell()) return;
  // The training log is best-effort: a lost line never holds up a chat.
  await callCommand("training_log_interaction", { userMessage, assistantResponse, modelSource }).catch(() => undefined);
}

export async function checkTraining(): Promise<TrainingCheck> {
  if (!isShell()) return { ...NO_CHECK };
  // The backend's training state unknown: shown as no check.
  return callCommand<TrainingCheck>("training_check").catch(() => ({ ...NO_CHECK }));
}

export async function trainingStatus(): Promise<TrainingStatus> {
  if (!isShell()) return { ...NO_STATUS };
  // The backend's training state unknown: shown as never trained.
  return callCommand<TrainingStatus>("training_status").catch(() => ({ ...NO_STATUS }));
}

export async function startTraining(): Promise<unknown> {
  if (!isShell()) throw new Error("Training is not available: Quor is not running inside the desktop window");
  return callCommand("training_start");
}
