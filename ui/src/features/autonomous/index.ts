export { createRunner, type QueueOptions, type Runner, type RunnerDeps, type RunnerEvent, type StepFunction } from "./runner";
export { createAutonomousApi, type AutonomousApi } from "./api";
export { makeStepFunction, stepMessages, STEP_SYSTEM } from "./step";
