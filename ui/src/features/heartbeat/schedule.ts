// When a heartbeat task is due. A task's last run is the moment its last successful check
// STARTED: measuring from the end would push a 15-minute task past the next 15-minute tick
// whenever its check took any time, so it would run only at every other tick. The ticks of a
// repeating timer also fire a little early or late against each other, so the interval counts as
// passed once all but that jitter has gone by.
export const TICK_JITTER_MS = 60_000;

// A stored task may name a schedule this page does not know: such a task is never due.
const INTERVALS: Partial<Record<string, number>> = {
  every_15m: 900_000,
  every_30m: 1_800_000,
  every_1h: 3_600_000,
};

const DAILY_GAP_MS = 43_200_000; // twelve hours
const DAILY_HOURS: Partial<Record<string, readonly number[]>> = {
  daily_morning: [7, 8],
  daily_evening: [17, 18],
};

function passed(now: number, lastRun: number, intervalMs: number): boolean {
  return now - lastRun + TICK_JITTER_MS > intervalMs;
}

// `lastRun` is 0 until the task first ran in this page life; any other schedule is never due.
export function isDue(schedule: string, lastRun: number, now: number): boolean {
  const interval = INTERVALS[schedule];
  if (interval !== undefined) return lastRun === 0 || passed(now, lastRun, interval);
  const hours = DAILY_HOURS[schedule];
  if (hours === undefined) return false;
  if (!hours.includes(new Date(now).getHours())) return false;
  return lastRun === 0 || passed(now, lastRun, DAILY_GAP_MS);
}
