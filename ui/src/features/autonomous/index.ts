export {
  onRunnerEvent,
  queueTask,
  registerStepFunction,
  runLoop,
  runnerRunning,
  setRunnerClock,
  startRunner,
  stopRunner,
  type QueueOptions,
  type RunnerEvent,
  type StepFunction,
} from "./runner";
export { makeStepFunction, stepMessages, STEP_SYSTEM } from "./step";
