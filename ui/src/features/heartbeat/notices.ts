// The chat notices of the heartbeat's findings and failures. Each id carries its time, so a later
// finding of the same task is a notice of its own rather than a replacement.
import type { HeartbeatTaskId } from "../../lib/heartbeatTasks";
import type { Notice } from "../../lib/notices";
import { errorText } from "../../lib/errors";

const EMOJI: Partial<Record<HeartbeatTaskId, string>> = {
  inbox_check: "💬",
  calendar_check: "📅",
  battery_watch: "🔋",
};

// "battery_watch" reads "Battery Watch".
export function taskTitle(taskId: string): string {
  return taskId
    .split("_")
    .map((word) => (word ? word[0].toUpperCase() + word.slice(1) : word))
    .join(" ");
}

export function findingNotice(taskId: HeartbeatTaskId, finding: string, time: number): Notice {
  return {
    id: `hb_${taskId}_${time}`,
    title: taskTitle(taskId),
    body: finding,
    emoji: EMOJI[taskId] ?? "📋",
    priority: taskId === "battery_watch" ? "high" : "low",
    timestamp: time,
  };
}

export function failureNotice(taskId: HeartbeatTaskId, taskName: string, error: unknown, time: number): Notice {
  return {
    id: `hb_err_${taskId}_${time}`,
    title: `${taskName} failed`,
    body: errorText(error).slice(0, 120),
    emoji: "⚠️",
    priority: "high",
    timestamp: time,
  };
}
