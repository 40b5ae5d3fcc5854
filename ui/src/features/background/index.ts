export { BackgroundScreen } from "./BackgroundScreen";
export { resetBackgroundScreen, useBackground } from "./useBackground";
export { scheduleWords, relativeTime, buildAction, canAddAction, canSave, onceAt, PRESETS, type BackgroundTask, type TaskResult } from "./records";
