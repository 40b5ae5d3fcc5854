// The heartbeat's ticks with a fake bridge and fake timers, in a fixed time zone.
process.env.TZ = "America/New_York";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createHeartbeat, type Heartbeat } from "../../../src/features/heartbeat";
import { heartbeatNotices } from "../../../src/app/heartbeatPlug";
import { readHeartbeatFindings, storeHeartbeatFinding } from "../../../src/lib/heartbeatTasks";
import { createNotices } from "../../../src/lib/notices";
import type { MemoryStorage } from "../../support/memory-storage";
import { createModelRoles } from "../../../src/lib/tiers";
import type { FakeBridge } from "../../support/fake-bridge.js";
import { inShell, modelsAt, type Handed } from "../../support/page-env";
import { createCommands } from "../../../src/lib/commands";

// The page's notices, new for each test.
let board = createNotices();

const MIN = 60_000;
const quiet = {
  imessage_read: [],
  calendar_today: "No events today",
  system_battery: { raw: "Now drawing from 'AC Power'\n -InternalBattery-0 (id=4653155)\t100%; charged; 0:00 remaining" },
  weather: "Boston: ⛅ +4°C",
};

// The test's page inside the window: the bridge it drives, its client and storage, and the
// storage's backing.
let handed: Handed;
let bridge: FakeBridge;
let storage: MemoryStorage;
let heartbeat: Heartbeat | null = null;
let stopNotices: (() => void) | null = null;

function page(answers: Record<string, unknown> = {}, at = new Date(2026, 11, 16, 10, 0, 0)) {
  vi.useFakeTimers();
  vi.setSystemTime(at);
  handed = inShell({ answers: { ...quiet, ...answers } });
  ({ bridge, memory: storage } = handed);
}

// The briefing's model is the fixed address's unless a test hands in its own `generate`.
function start(options: Omit<Parameters<typeof createHeartbeat>[0], "models" | "wrappers" | "storage" | "roles"> = {}) {
  // Its commands go to the shell of the test's page.
  heartbeat = createHeartbeat({ models: modelsAt(), wrappers: createCommands(handed.client), storage: handed.storage, roles: createModelRoles(handed.storage), ...options });
  stopNotices = heartbeatNotices(heartbeat, board);
  heartbeat.start();
  return heartbeat;
}

const count = (name: string) => bridge.callsOf(name).length;
const battery = (raw: string) => ({ raw });

beforeEach(() => {
  board = createNotices();
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  heartbeat?.stop();
  stopNotices?.();
  heartbeat = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("which tasks run", () => {
  it("runs only the three default-on checks, 30 s after the start and not before", async () => {
    page({}, new Date(2026, 11, 16, 7, 30, 0)); // morning: the briefing would be due if it were on
    const generate = vi.fn(async () => "briefing");
    start({ checks: { generate } });
    expect(console.log).toHaveBeenCalledWith("[Quor Heartbeat] Started (15-minute interval)");
    await vi.advanceTimersByTimeAsync(29_999);
    expect(bridge.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.calls.map((c) => c.name)).toEqual(["imessage_read", "calendar_today", "system_battery"]);
    expect(bridge.callsOf("imessage_read")[0]!.args).toEqual({ from: null, limit: 5 });
    expect(count("weather")).toBe(0);
    expect(generate).not.toHaveBeenCalled();
  });

  it.each([
    ["a stored false wins over a default on", { battery_watch: false }, ["imessage_read", "calendar_today"]],
    ["a stored true switches an off task on", { weather_update: true }, ["imessage_read", "calendar_today", "system_battery", "weather"]],
    ["every task off runs nothing", { inbox_check: false, calendar_check: false, battery_watch: false }, []],
  ])("%s", async (_name, switches, expected) => {
    page();
    storage.setItem("quor_heartbeat_config", JSON.stringify(switches));
    start();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(bridge.calls.map((c) => c.name)).toEqual(expected);
  });

  it("reads unreadable switches as none stored", async () => {
    page();
    storage.setItem("quor_heartbeat_config", "{not json");
    start();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(bridge.calls.map((c) => c.name)).toEqual(["imessage_read", "calendar_today", "system_battery"]);
  });

  it("runs nothing once stopped", async () => {
    page();
    start().stop();
    await vi.advanceTimersByTimeAsync(60 * MIN);
    expect(bridge.calls).toEqual([]);
  });
});

describe("due from the start of the last run", () => {
  // The battery report takes 5 s: measured from the end of the check, the 15-minute task would be
  // 5 s short of due at the next tick and run only every 30 minutes.
  it("runs a slow 15-minute check at every tick and a 30-minute one at every other", async () => {
    page();
    bridge.handle("system_battery", () => new Promise((resolve) => setTimeout(() => resolve(quiet.system_battery), 5_000)));
    start();
    await vi.advanceTimersByTimeAsync(30_000 + 45 * MIN + 10_000); // ticks at 0:30, 15:30, 30:30, 45:30
    expect(count("system_battery")).toBe(4);
    expect(count("imessage_read")).toBe(4);
    expect(count("calendar_today")).toBe(2);
  });

  it("runs the hourly weather at the first tick an hour after its last run", async () => {
    page();
    storage.setItem("quor_heartbeat_config", JSON.stringify({ weather_update: true }));
    start();
    await vi.advanceTimersByTimeAsync(30_000 + 45 * MIN);
    expect(count("weather")).toBe(1);
    await vi.advanceTimersByTimeAsync(15 * MIN);
    expect(count("weather")).toBe(2);
  });
});

describe("findings", () => {
  it.each([
    ["19 % discharging", "-InternalBattery-0 (id=4653155)\t19%; discharging; 1:02 remaining", "Battery low: 19%"],
    ["20 % discharging", "-InternalBattery-0 (id=4653155)\t20%; discharging; 1:10 remaining", null],
    ["19 % charging", "-InternalBattery-0 (id=4653155)\t19%; charging; 2:00 until full", null],
    ["no charge in the report", "discharging", null],
  ])("battery at %s", async (_name, raw, finding) => {
    page({ system_battery: battery(raw) });
    start();
    await vi.advanceTimersByTimeAsync(30_000);
    const notices = board.current().filter((n) => n.id.startsWith("hb_battery_watch_"));
    if (finding === null) {
      expect(notices).toEqual([]);
      return;
    }
    expect(notices).toEqual([
      {
        id: `hb_battery_watch_${Date.now()}`,
        title: "Battery Watch",
        body: finding,
        emoji: "🔋",
        priority: "high",
        timestamp: Date.now(),
      },
    ]);
    expect(console.log).toHaveBeenCalledWith("[Quor Heartbeat] Monitor battery: Battery low: 19%");
  });

  it("reports the messages not from the user, each sender with the first 30 characters", async () => {
    page({
      imessage_read: [
        { sender: "+15550100123", text: "Are we still on for dinner tonight at eight?", date: "2026-12-16 14:58", is_from_me: false },
        { sender: "me", text: "on my way", date: "2026-12-16 14:50", is_from_me: true },
        { sender: "robin@example.com", text: "ok", date: "2026-12-16 14:40", is_from_me: false },
      ],
    });
    start();
    await vi.advanceTimersByTimeAsync(30_000);
    const notice = board.current().find((n) => n.id.startsWith("hb_inbox_check_"));
    expect(notice).toMatchObject({
      title: "Inbox Check",
      body: '2 new messages: +15550100123: "Are we still on for dinner ton", robin@example.com: "ok"',
      emoji: "💬",
      priority: "low",
    });
  });

  it.each([
    ["one message", [{ sender: "Sam", text: "hi", is_from_me: false }], '1 new message: Sam: "hi"'],
    ["only the user's own", [{ sender: "me", text: "hi", is_from_me: true }], null],
  ])("inbox with %s", async (_name, rows, body) => {
    page({ imessage_read: rows });
    start();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(board.current().find((n) => n.id.startsWith("hb_inbox_check_"))?.body ?? null).toBe(body);
  });

  it.each([
    ["No events today", null],
    ["", null],
    ["Standup — Wednesday, December 16, 2026 at 10:30:00\n", "Standup — Wednesday, December 16, 2026 at 10:30:00"],
  ])("calendar %j", async (calendar, body) => {
    page({ calendar_today: calendar });
    start();
    await vi.advanceTimersByTimeAsync(30_000);
    const notice = board.current().find((n) => n.id.startsWith("hb_calendar_check_"));
    expect(notice?.body ?? null).toBe(body);
    if (notice) expect(notice).toMatchObject({ title: "Calendar Check", emoji: "📅", priority: "low" });
  });

  it("gives the other tasks the clipboard emoji", async () => {
    page();
    storage.setItem("quor_heartbeat_config", JSON.stringify({ weather_update: true }));
    start();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(board.current()[0]).toMatchObject({ title: "Weather Update", body: "Boston: ⛅ +4°C", emoji: "📋", priority: "low" });
  });

  it("stores each finding first and keeps the newest 100", async () => {
    page({ system_battery: battery("\t7%; discharging;") });
    for (let i = 0; i < 100; i++) storeHeartbeatFinding(handed.storage, { taskId: "weather_update", result: `old ${i}`, timestamp: i });
    expect(readHeartbeatFindings(handed.storage)[99]!.result).toBe("old 0");
    start();
    await vi.advanceTimersByTimeAsync(30_000);
    const stored = readHeartbeatFindings(handed.storage);
    expect(stored).toHaveLength(100);
    expect(stored[0]).toEqual({ taskId: "battery_watch", result: "Battery low: 7%", timestamp: Date.now() });
    expect(stored[1]!.result).toBe("old 99");
    expect(stored.some((f) => f.result === "old 0")).toBe(false);
  });

  it("keeps five notices, newest first: the sixth drops the oldest", async () => {
    page({ system_battery: battery("\t12%; discharging;") });
    start();
    const ids: string[] = [];
    await vi.advanceTimersByTimeAsync(30_000);
    ids.push(board.current()[0]!.id);
    for (let i = 0; i < 5; i++) {
      await vi.advanceTimersByTimeAsync(15 * MIN);
      ids.push(board.current()[0]!.id);
    }
    expect(new Set(ids).size).toBe(6);
    expect(board.current().map((n) => n.id)).toEqual(ids.slice(1).reverse());
  });
});

describe("failures", () => {
  it("give a failure notice with the first 120 characters and retry at the next tick", async () => {
    const text = "Calendar access denied: " + "x".repeat(200);
    page();
    bridge.fail("calendar_today", text);
    start();
    await vi.advanceTimersByTimeAsync(30_000);
    const failedAt = Date.now();
    expect(board.current()).toEqual([
      {
        id: `hb_err_calendar_check_${failedAt}`,
        title: "Check upcoming events failed",
        body: text.slice(0, 120),
        emoji: "⚠️",
        priority: "high",
        timestamp: failedAt,
      },
    ]);
    expect(console.error).toHaveBeenCalledWith("[Quor Heartbeat] Check upcoming events failed:", text);
    // the other tasks of the tick still ran
    expect(count("system_battery")).toBe(1);

    // A 30-minute task that failed is due again 15 minutes later; once it succeeded, it is not.
    bridge.answer("calendar_today", "No events today");
    await vi.advanceTimersByTimeAsync(15 * MIN);
    expect(count("calendar_today")).toBe(2);
    await vi.advanceTimersByTimeAsync(15 * MIN);
    expect(count("calendar_today")).toBe(2);
    await vi.advanceTimersByTimeAsync(15 * MIN);
    expect(count("calendar_today")).toBe(3);
  });
});

describe("morning briefing", () => {
  const morning = { morning_briefing: true, inbox_check: false, calendar_check: false, battery_watch: false };

  it("runs once between 07:00 and 08:59 and not again within 12 hours", async () => {
    page(
      {
        calendar_today: "Standup — Wednesday, December 16, 2026 at 09:30:00\n",
        imessage_read: [
          { sender: "Sam", text: "hi", is_from_me: false },
          { sender: "me", text: "yo", is_from_me: true },
        ],
      },
      new Date(2026, 11, 16, 6, 40, 0),
    );
    storage.setItem("quor_heartbeat_config", JSON.stringify(morning));
    const generate = vi.fn(async () => "Good morning! One meeting at 9:30.");
    start({ checks: { generate } });
    const runs: string[] = [];
    generate.mockImplementation(async () => {
      runs.push(new Date().toTimeString().slice(0, 5));
      return "Good morning! One meeting at 9:30.";
    });
    // ticks at 06:40:30, 06:55:30, 07:10:30, ... for a whole day and the next morning
    await vi.advanceTimersByTimeAsync(30_000 + 26 * 60 * MIN);
    expect(runs).toEqual(["07:10", "07:10"]);
    expect(generate).toHaveBeenCalledTimes(2);
    expect(generate).toHaveBeenCalledWith(
      "Compose a brief morning briefing from:\n" +
        "Calendar: Standup — Wednesday, December 16, 2026 at 09:30:00\n" +
        "Weather: Boston: ⛅ +4°C\n" +
        "1 unread messages\n" +
        "Keep it warm and under 100 words.",
      { model: "gemma4:e2b", temperature: 0.7, port: 11436 },
    );
    expect(board.current()[0]).toMatchObject({ title: "Morning Briefing", body: "Good morning! One meeting at 9:30.", emoji: "📋" });
  });

  it("uses what succeeded and finds nothing when nothing did", async () => {
    page({}, new Date(2026, 11, 16, 7, 0, 0));
    storage.setItem("quor_heartbeat_config", JSON.stringify(morning));
    bridge.fail("weather", "Weather unavailable");
    bridge.fail("imessage_read", "PERMISSION_DENIED");
    const generate = vi.fn(async () => "ok");
    start({ checks: { generate } });
    await vi.advanceTimersByTimeAsync(30_000);
    // the calendar says no events: nothing is left to brief about
    expect(generate).not.toHaveBeenCalled();
    expect(board.current()).toEqual([]);
  });
});
