// When a heartbeat task is due, in a fixed time zone.
process.env.TZ = "Europe/Berlin";
import { describe, expect, it } from "vitest";
import { isDue } from "../../../src/features/heartbeat";

const MIN = 60_000;
const at = (h: number, m = 0) => new Date(2026, 11, 16, h, m, 0).getTime();

describe("isDue", () => {
  it.each([
    // schedule, last run (ms before now, null = never), now, due
    ["every_15m", null, at(10), true],
    ["every_15m", 15 * MIN, at(10), true],
    ["every_15m", 15 * MIN - 20_000, at(10), true], // this tick fired a little early
    ["every_15m", 10 * MIN, at(10), false],
    ["every_30m", 15 * MIN, at(10), false],
    ["every_30m", 30 * MIN, at(10), true],
    ["every_1h", 45 * MIN, at(10), false],
    ["every_1h", 60 * MIN, at(10), true],
    ["daily_morning", null, at(6, 59), false],
    ["daily_morning", null, at(7, 0), true],
    ["daily_morning", null, at(8, 59), true],
    ["daily_morning", null, at(9, 0), false],
    ["daily_morning", 15 * MIN, at(8, 0), false],
    ["daily_morning", 24 * 60 * MIN, at(7, 30), true],
    ["daily_evening", null, at(17, 30), true],
    ["daily_evening", null, at(16, 59), false],
    ["every_5m", null, at(10), false],
    ["hourly", 24 * 60 * MIN, at(10), false],
  ])("%s, last run %s ms before, is due: %s", (schedule, before, now, due) => {
    expect(isDue(schedule, before === null ? 0 : now - before, now)).toBe(due);
  });
});
