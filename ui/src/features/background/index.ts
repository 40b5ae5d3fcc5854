export { BackgroundScreen } from "./BackgroundScreen";
export { createBackgroundApi, type BackgroundApi } from "./api";
export { createBackgroundMemory, useBackground, type BackgroundDeps, type BackgroundMemory } from "./useBackground";
export { scheduleWords, relativeTime, buildAction, canAddAction, canSave, onceAt, PRESETS, type BackgroundTask, type TaskResult } from "./records";
