// The shapes a remote device's answers are checked against, and the readers of the features, are
// typed by the printed declaration: a reader takes the command's answer type and reads its fields
// by name, so the declaration's change reaches it (the type assertions below are checked by the
// type check; the copy-and-change check is in commandTypes.test.ts).
import { describe, expect, expectTypeOf, it } from "vitest";
import { answerShapes } from "../../src/lib/answerShapes";
import type { CommandAnswers, CommandName, DayActivity, Learning } from "../../src/lib/commandTypes";
import { readStatus } from "../../src/features/firstrun";
import { batteryFinding, dischargingPercent, inboxFinding } from "../../src/features/heartbeat/checks";
import { streakOf, type Learning as DashboardLearning, type TimelineDay } from "../../src/features/dashboard/stats";
import type { QueuedTask } from "../../src/features/autonomous/runner";

const task = { task_id: "t", task_name: "n", timestamp: "2026-12-16T10:00:00Z", success: true, summary: "s", details: [{ action: "a", output: "o", success: false }] };
const background = {
  id: "b",
  name: "n",
  description: "d",
  schedule: { type: "daily", hour: 9, minute: 0 },
  actions: [{ type: "check_url", url: "https://x", expect_status: 200 }, { type: "custom", tool: "t", args: { any: ["json"] } }],
  enabled: true,
  last_run: null,
  last_result: null,
};

describe("the answers' shapes", () => {
  it.each<[string, CommandName, unknown, boolean]>([
    ["a text", "disk_space", "12 GB free", true],
    ["a number for a text", "disk_space", 12, false],
    ["null where the command answers nothing", "toggle_devtools", null, true],
    ["free JSON", "find_element", [{ role: "button" }], true],
    ["a record with a field more", "system_battery", { raw: "80%; discharging", cycles: 3 }, true],
    ["a record with its field renamed", "system_battery", { report: "80%" }, false],
    ["a record with a field of another type", "check_permissions", { full_disk_access: true, screen_recording: true, accessibility: "yes", microphone: false }, false],
    ["a list of records", "background_get_briefing", [task, task], true],
    ["a list with one bad entry", "background_get_briefing", [task, { ...task, details: [{ action: "a" }] }], false],
    ["a record where a list is answered", "background_get_briefing", task, false],
    ["tagged variants", "background_list_tasks", [background], true],
    ["a variant of an unknown type", "background_list_tasks", [{ ...background, schedule: { type: "weekly", day: 1 } }], false],
    ["a variant missing its field", "background_list_tasks", [{ ...background, actions: [{ type: "read_file" }] }], false],
    ["null for a field that may be null", "autonomous_resume_task", null, true],
    ["a map of lists", "memory_read", { notes: ["a"], habits: [] }, true],
    ["a map with a bad entry", "memory_read", { notes: "a" }, false],
    ["a pair", "screen_size", [2560, 1600], true],
    ["three for a pair", "screen_size", [1, 2, 3], false],
    ["either of two records", "orchestrate_status", { status: "not_found", task_id: "t" }, true],
    ["neither of two records", "orchestrate_status", { task_id: "t" }, false],
  ])("%s", (_, command, answer, fits) => {
    expect(answerShapes[command](answer)).toBe(fits);
  });
});

describe("the features' readers take the declared answer", () => {
  it("are typed by the declaration", () => {
    expectTypeOf(readStatus).parameter(0).toEqualTypeOf<CommandAnswers["check_permissions"] | null>();
    expectTypeOf(dischargingPercent).parameter(0).toEqualTypeOf<CommandAnswers["system_battery"]>();
    expectTypeOf(inboxFinding).parameter(0).toEqualTypeOf<CommandAnswers["imessage_read"]>();
    expectTypeOf<DashboardLearning>().toEqualTypeOf<Learning>();
    expectTypeOf<TimelineDay>().toEqualTypeOf<DayActivity>();
    expectTypeOf<QueuedTask["goal"]>().toEqualTypeOf<CommandAnswers["autonomous_get_queue"][number]["goal"]>();
    // Checked by the type check only, never run.
    const refused = () => [
      // @ts-expect-error a record of the page's own making is no battery report
      batteryFinding({ percent: 80 }),
      // @ts-expect-error nor is a permission answered as text
      readStatus({ full_disk_access: "true", screen_recording: true, accessibility: true, microphone: true }),
    ];
    expect(refused).toBeTypeOf("function");
  });

  it("read the fields by name", () => {
    expect(dischargingPercent({ raw: "Now drawing from 'Battery Power' 15%; discharging" })).toBe(15);
    expect(batteryFinding({ raw: "15%; charging" })).toBe("");
    expect(inboxFinding([{ sender: "Ann", text: "Lunch?", date: "d", is_from_me: false }, { sender: "me", text: "x", date: "d", is_from_me: true }])).toBe('1 new message: Ann: "Lunch?"');
    expect(streakOf([{ date: "2026-12-16", interactions: 1, learnings: 0, corrections: 0 }], new Date(2026, 11, 16, 12).getTime())).toBe(1);
  });
});
