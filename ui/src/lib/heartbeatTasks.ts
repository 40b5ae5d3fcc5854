// The heartbeat's task table and its stored switches and findings. The heartbeat runs the checks;
// the settings card shows and flips the switches; the dream memory reads the findings.
import { STORAGE_KEYS, type PageStorage } from "./storageKeys";

// The switches and the findings are kept in the page's storage, which each caller hands in.
type Kept = Pick<PageStorage, "readJson" | "writeJson">;

export type HeartbeatTaskId = "inbox_check" | "calendar_check" | "battery_watch" | "weather_update" | "morning_briefing";

export interface HeartbeatTaskInfo {
  id: HeartbeatTaskId;
  name: string;
  schedule: string;
  enabledByDefault: boolean;
}

export const HEARTBEAT_TASKS: readonly HeartbeatTaskInfo[] = [
  { id: "inbox_check", name: "Check for new messages", schedule: "every_15m", enabledByDefault: true },
  { id: "calendar_check", name: "Check upcoming events", schedule: "every_30m", enabledByDefault: true },
  { id: "battery_watch", name: "Monitor battery", schedule: "every_15m", enabledByDefault: true },
  { id: "weather_update", name: "Weather update", schedule: "every_1h", enabledByDefault: false },
  { id: "morning_briefing", name: "Morning briefing", schedule: "daily_morning", enabledByDefault: false },
];

export interface HeartbeatFinding {
  taskId: string;
  result: string;
  timestamp: number;
}

export const MAX_HEARTBEAT_FINDINGS = 100;

function storedSwitches(storage: Kept): Record<string, unknown> {
  const value = storage.readJson<unknown>(STORAGE_KEYS.heartbeatConfig, {});
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

// The stored value when one is stored, else the task's default.
export function heartbeatTaskEnabled(storage: Kept, task: HeartbeatTaskInfo): boolean {
  const stored = storedSwitches(storage)[task.id];
  return typeof stored === "boolean" ? stored : task.enabledByDefault;
}

export function heartbeatTaskList(storage: Kept): (HeartbeatTaskInfo & { enabled: boolean })[] {
  return HEARTBEAT_TASKS.map((task) => ({ ...task, enabled: heartbeatTaskEnabled(storage, task) }));
}

export function setHeartbeatTaskEnabled(storage: Kept, id: HeartbeatTaskId, enabled: boolean): void {
  storage.writeJson(STORAGE_KEYS.heartbeatConfig, { ...storedSwitches(storage), [id]: enabled });
}

export function readHeartbeatFindings(storage: Pick<PageStorage, "readJson">): HeartbeatFinding[] {
  const value = storage.readJson<unknown>(STORAGE_KEYS.heartbeatResults, []);
  if (!Array.isArray(value)) return [];
  return value.filter(
    (entry): entry is HeartbeatFinding =>
      !!entry && typeof entry.taskId === "string" && typeof entry.result === "string" && typeof entry.timestamp === "number",
  );
}

// Newest first, the oldest dropped beyond the cap.
export function storeHeartbeatFinding(storage: Kept, finding: HeartbeatFinding): void {
  storage.writeJson(STORAGE_KEYS.heartbeatResults, [finding, ...readHeartbeatFindings(storage)].slice(0, MAX_HEARTBEAT_FINDINGS));
}
