export { BackgroundScreen, resetBackgroundScreen } from "./BackgroundScreen";
export { scheduleWords, relativeTime, buildAction, canAddAction, canSave, onceAt, PRESETS, type BackgroundTask, type TaskResult } from "./records";
