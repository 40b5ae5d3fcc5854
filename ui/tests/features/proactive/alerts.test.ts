// The proactive alerts with a fake bridge and fake timers, in a fixed time zone.
process.env.TZ = "America/Los_Angeles";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { alertNotices } from "../../../src/app/heartbeatPlug";
import { createDating } from "../../../src/features/dating";
import { createProactiveAlerts, readMeetingLine, type AlertOptions, type ProactiveAlerts } from "../../../src/features/proactive";
import { createObservations, type Observation } from "../../../src/lib/observations";
import { createNotices } from "../../../src/lib/notices";
import { testServiceClient } from "../../support/service-client";
import { inShell } from "../../support/page-env";
import { createCommands } from "../../../src/lib/commands";
import type { FakeBridge } from "../../support/fake-bridge.js";
import { createStorage } from "../../../src/lib/storage";
import { MemoryStorage } from "../../support/memory-storage";

// The page's observations, new for each test.
let seen = createObservations(createStorage(new MemoryStorage()));

// The page's notices, new for each test.
let board = createNotices();

const MIN = 60_000;
const quiet = {
  calendar_today: "No events today",
  system_battery: { raw: "Now drawing from 'AC Power'\n -InternalBattery-0 (id=4653155)\t100%; charged; 0:00 remaining" },
  idle_seconds: 3,
  imessage_read: [],
  notify: "notified",
};
const onBattery = (percent: number, state = "discharging") => ({
  raw: `Now drawing from 'Battery Power'\n -InternalBattery-0 (id=4653155)\t${percent}%; ${state}; 1:10 remaining present: true`,
});

let bridge: FakeBridge;
let alerts: ProactiveAlerts;
let stopNotices: () => void = () => undefined;

function page(answers: Record<string, unknown>, at: Date, options: Partial<AlertOptions> = {}) {
  vi.useFakeTimers();
  vi.setSystemTime(at);
  const handed = inShell({ answers: { ...quiet, ...answers } });
  bridge = handed.bridge;
  alerts = createProactiveAlerts({ wrappers: createCommands(handed.client), dating: createDating(testServiceClient("http://127.0.0.1:9"), createStorage(new MemoryStorage())), accessToken: async () => null, observations: () => seen.recent(), ...options });
  stopNotices = alertNotices(alerts, board);
}

const today = (h: number, m: number, s = 0) => new Date(2026, 11, 16, h, m, s);
const notified = () => bridge.callsOf("notify").map((c) => c.args);

function glance(app: string, summary: string, minutesAgo: number): Observation {
  return { timestamp: Date.now() - minutesAgo * MIN, app, summary, resolution: "480" };
}
// Observations arrive oldest first; the list keeps the newest first.
function observe(...list: Observation[]) {
  for (const o of [...list].reverse()) seen.add(o);
}

beforeEach(() => {
  board = createNotices();
  seen = createObservations(createStorage(new MemoryStorage()));
  vi.spyOn(console, "log").mockImplementation(() => undefined);
});
afterEach(() => {
  alerts.stop();
  stopNotices();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("meeting", () => {
  const standup = "Standup — Wednesday, December 16, 2026 at 10:30:00\n";

  it("raises a meeting 9 minutes ahead once, mutes it, and says nothing once it began", async () => {
    page({ calendar_today: standup }, today(10, 21));
    const [alert] = await alerts.round();
    const prompt =
      'My meeting "Standup" starts in 9 minutes. Help me prepare: enable Do Not Disturb and give me a brief summary of what I should have ready.';
    expect(alert).toEqual({
      id: "meeting-10-30",
      title: "Meeting starting soon",
      body: '"Standup" starts in 9 minutes',
      emoji: "📅",
      prompt,
      priority: "high",
      timestamp: Date.now(),
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(notified()).toEqual([{ title: "Meeting starting soon", body: '"Standup" starts in 9 minutes' }]);
    expect(board.current()).toEqual([{ ...alert, prompt }]);
    expect(console.log).toHaveBeenCalledWith("[Quor Proactive] Alert: Meeting starting soon");

    vi.setSystemTime(today(10, 25));
    expect(await alerts.round()).toEqual([]); // muted
    vi.setSystemTime(today(10, 31, 30));
    expect(await alerts.round()).toEqual([]); // mute over, but it has begun
    await vi.advanceTimersByTimeAsync(0);
    expect(notified()).toHaveLength(1);
  });

  it.each([
    ["the first line in the window wins", "A — 10:15\nB — 10:28\nC — 10:29", today(10, 21), "meeting-10-28", '"B" starts in 7 minutes'],
    ["exactly 10 minutes ahead", standup, today(10, 20), "meeting-10-30", '"Standup" starts in 10 minutes'],
    ["11 minutes ahead is not yet", standup, today(10, 19), null, null],
    ["starting this minute is past", standup, today(10, 30), null, null],
    ["a PM start is an afternoon hour", "Design review — Dec 16, 2026 at 2:30 PM", today(14, 21), "meeting-14-30", '"Design review" starts in 9 minutes'],
    ["a PM start is not read as the morning", "Design review — Dec 16, 2026 at 2:30 PM", today(2, 21), null, null],
    ["a time in the title does not win", "Prep 10:30 demo — Wednesday, December 16, 2026 at 13:00:00", today(10, 21), null, null],
    ["an empty title is a meeting", " — Wednesday, December 16, 2026 at 10:30:00", today(10, 25), "meeting-10-30", '"meeting" starts in 5 minutes'],
    ["no events", "No events today", today(10, 21), null, null],
  ])("%s", async (_name, calendar, at, id, body) => {
    page({ calendar_today: calendar }, at);
    const found = (await alerts.round()).find((a) => a.id.startsWith("meeting-"));
    expect(found?.id ?? null).toBe(id);
    expect(found?.body ?? null).toBe(body);
  });

  it.each([
    ["Standup — Wednesday, December 16, 2026 at 10:30:00", "Standup", 10, 30],
    ["Lunch — Wednesday, 16 December 2026 at 12:15 PM", "Lunch", 12, 15],
    ["Night deploy — Dec 16, 2026 at 12:05 AM", "Night deploy", 0, 5],
    ["Sync — 12/16/2026, 2:30:00\u202fpm", "Sync", 14, 30],
    ["Review 9:00 numbers — Wednesday, December 16, 2026 at 14:00:00", "Review 9:00 numbers", 14, 0],
    ["Call at 9:45", "Call at 9:45", 9, 45],
  ])("reads %j", (line, name, hour, minute) => {
    expect(readMeetingLine(line)).toEqual({ name, hour, minute });
  });

  it("reads no time from a line without one", () => {
    expect(readMeetingLine("All day offsite — Wednesday, December 16, 2026")).toBeNull();
  });
});

describe("battery", () => {
  it.each([
    [10, "discharging", { id: "battery-critical", title: "Battery critical", body: "10% remaining. Plug in soon or I'll pause to save power.", emoji: "🪫", priority: "urgent", prompt: "My battery is at 10%. Show me the top 3 processes using the most CPU so I can close power-hungry apps." }],
    [4, "discharging", { id: "battery-critical", body: "4% remaining. Plug in soon or I'll pause to save power.", priority: "urgent" }],
    [15, "discharging", { id: "battery-low", title: "Battery getting low", body: "15% remaining on battery.", emoji: "🔋", priority: "medium" }],
    [20, "discharging", { id: "battery-low", body: "20% remaining on battery." }],
    [21, "discharging", null],
    [10, "charging", null],
    [10, "AC attached; not charging", null],
  ])("%i %% %s", async (percent, state, expected) => {
    page({ system_battery: onBattery(percent, state) }, today(12, 0));
    const found = (await alerts.round()).find((a) => a.id.startsWith("battery-"));
    if (expected === null) return expect(found).toBeUndefined();
    expect(found).toMatchObject(expected);
    if (expected.id === "battery-low") expect(found).not.toHaveProperty("prompt");
  });

  it("raises the same alert again after ten minutes, replacing its notice", async () => {
    page({ system_battery: onBattery(15) }, today(12, 0));
    alerts.start();
    await vi.advanceTimersByTimeAsync(30_000 + 9 * MIN); // rounds at 0:30, 1:00, ..., 9:00
    expect(notified()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2 * MIN); // the round at 11:00
    expect(notified()).toHaveLength(2);
    expect(board.current().map((n) => n.id)).toEqual(["battery-low"]);
  });
});

describe("stuck", () => {
  // [app, summary, minutes ago], newest first; made into observations once the clock is set.
  type Seen = [string, string, number];
  const staring = (): Seen[] => [
    ["Xcode", "Editing AppDelegate.swift, build settings open", 1],
    ["Xcode", "same", 2],
    ["Xcode", "idle", 3],
    ["Xcode", "editing appdelegate.swift, build settings open again", 4],
  ];

  it.each([
    ["idle 121 s", staring(), 121, true],
    ["idle 120 s", staring(), 120, false],
    ["one of the four older than ten minutes", [...staring().slice(0, 3), ["Xcode", "same", 11] as Seen], 500, false],
    ["another application among the four", [...staring().slice(0, 3), ["Safari", "same", 4] as Seen], 500, false],
    ["a summary that differs", [...staring().slice(0, 3), ["Xcode", "Reading release notes", 4] as Seen], 500, false],
    ["only three observations", staring().slice(0, 3), 500, false],
  ])("%s", async (_name, list, idle, raised) => {
    page({ idle_seconds: idle }, today(12, 0));
    observe(...list.map(([app, summary, ago]) => glance(app, summary, ago)));
    const found = (await alerts.round()).find((a) => a.id === "stuck-idle");
    expect(!!found).toBe(raised);
    if (found) {
      expect(found).toMatchObject({
        title: "Need a hand?",
        body: "You've been looking at Xcode for a while. Can I help?",
        emoji: "🤔",
        prompt: "I've been in Xcode for a while and might be stuck. Take a look at my screen and suggest what I should do next.",
        priority: "low",
      });
    }
  });
});

describe("error on screen", () => {
  it.each([
    ["Build failed in Terminal", 0, true],
    ["Python traceback: ModuleNotFoundError", 2, true],
    ["Permission denied while saving", 9, true],
    ["Build failed in Terminal", 11, false], // seen too long ago
    ["Reading the docs", 0, false],
  ])("%j seen %i minutes ago", async (summary, minutesAgo, raised) => {
    page({}, today(12, 0));
    observe(glance("Terminal", summary, minutesAgo));
    const found = (await alerts.round()).find((a) => a.id === "error-detected");
    expect(!!found).toBe(raised);
    if (found) {
      expect(found).toMatchObject({
        title: "Error detected",
        body: "I noticed something went wrong in Terminal",
        emoji: "🔴",
        prompt: "I noticed an error in Terminal. Take a high-res look at my screen and help me understand and fix the issue.",
        priority: "high",
      });
    }
  });

  it.each([
    ["an RFC 3339 stamp of 2 minutes ago", (now: number) => new Date(now - 2 * MIN).toISOString(), true],
    ["a SQLite UTC stamp of 2 minutes ago", (now: number) => new Date(now - 2 * MIN).toISOString().slice(0, 19).replace("T", " "), true],
    ["a SQLite UTC stamp of an hour ago", (now: number) => new Date(now - 60 * MIN).toISOString().slice(0, 19).replace("T", " "), false],
    ["an unreadable stamp", () => "yesterday", false],
  ])("reads %s", async (_name, stamp, raised) => {
    page({}, today(12, 0));
    const seen = { ...glance("Terminal", "Build failed", 0), timestamp: stamp(Date.now()) as unknown as number };
    observe(seen);
    expect((await alerts.round()).some((a) => a.id === "error-detected")).toBe(raised);
  });

  it("looks only at the newest observation", async () => {
    page({}, today(12, 0));
    observe(glance("Terminal", "All tests passed", 0), glance("Terminal", "Build failed", 1));
    expect((await alerts.round()).map((a) => a.id)).not.toContain("error-detected");
  });
});

describe("unanswered messages", () => {
  const row = (mine: boolean) => ({ sender: mine ? "me" : "+15550100123", text: "hey", date: "2026-12-16 19:58", is_from_me: mine });
  it.each([
    [[false, false, false, true, false], "You have 4 messages waiting for a reply"],
    [[false, false, false], "You have 3 messages waiting for a reply"],
    [[false, false, true, false, false], null],
    [[false, false], null],
  ])("rows %j", async (mine, body) => {
    page({ imessage_read: mine.map(row) }, today(12, 0));
    const found = (await alerts.round()).find((a) => a.id === "unreplied-messages");
    expect(found?.body ?? null).toBe(body);
    expect(bridge.callsOf("imessage_read")[0]!.args).toEqual({ from: null, limit: 5 });
    if (found) {
      expect(found).toMatchObject({
        title: "Unread messages piling up",
        emoji: "💬",
        prompt: "Read my latest iMessages and help me draft quick replies for each one.",
        priority: "medium",
      });
    }
  });
});

describe("dating", () => {
  function service(bodies: Record<string, unknown>) {
    const asked: string[] = [];
    const datingGet = vi.fn(async (path: string, token: string) => {
      expect(token).toBe("tok-1");
      asked.push(path);
      return bodies[path.replace(/since=\d+/, "since=*")] ?? null;
    });
    return { datingGet, asked, accessToken: async () => "tok-1" };
  }

  it("raises the newest message of an active match", async () => {
    const fake = service({
      matches: {
        matches: [
          { id: "m1", my_status: "accepted", other_status: "accepted", other_alias: "Quiet River" },
          { id: "m2", my_status: "accepted", other_status: "accepted", other_alias: "Bright Fox" },
        ],
      },
      "matches/m1/chat?since=*": { messages: [{ body: "mine", is_mine: true }] },
      "matches/m2/chat?since=*": {
        messages: [
          { body: "first", is_mine: false },
          { body: "Would you like to get coffee this weekend? ".repeat(3), is_mine: false },
        ],
      },
    });
    page({}, today(12, 0), fake);
    const found = (await alerts.round()).find((a) => a.id.startsWith("dating-"));
    expect(fake.asked).toContain(`matches/m1/chat?since=${Date.now() - 10 * MIN}`);
    expect(found).toEqual({
      id: "dating-msg-m2",
      title: "Bright Fox sent you a message",
      body: `"${"Would you like to get coffee this weekend? ".repeat(3).slice(0, 80)}"`,
      emoji: "💬",
      prompt: "My dating match Bright Fox just messaged me. Help me craft a great reply — use what you know about our compatibility.",
      priority: "medium",
      timestamp: Date.now(),
    });
  });

  // The service's match records name the other side's answer their_status; an active match is
  // found whichever of the two keys it carries.
  it.each(["their_status", "other_status"])("raises Kim's message when she accepted (%s)", async (key) => {
    const fake = service({
      matches: { matches: [{ id: "k1", my_status: "accepted", [key]: "accepted", other_alias: "Kim" }] },
      "matches/k1/chat?since=*": { messages: [{ body: "Hi there!", is_mine: false }] },
    });
    page({}, today(12, 0), fake);
    const found = (await alerts.round()).find((a) => a.id.startsWith("dating-"));
    expect(found).toMatchObject({ id: "dating-msg-k1", title: "Kim sent you a message", body: '"Hi there!"' });
  });

  it("raises a pending match with its score and first insight", async () => {
    const fake = service({
      matches: {
        matches: [
          { id: "m1", my_status: "accepted", other_status: "accepted", other_alias: "Quiet River" },
          { id: "m7", my_status: "pending", other_status: "accepted", other_alias: "Bright Fox", compatibility_score: 0.873 },
        ],
      },
      "matches/m7/tips": { tips: { insights: ["Loves long hikes", "Reads a lot"] } },
    });
    page({}, today(12, 0), fake);
    const found = (await alerts.round()).find((a) => a.id.startsWith("dating-"));
    expect(found).toMatchObject({
      id: "dating-match-m7",
      title: "💘 Your Quor found someone special",
      body: "Bright Fox — 87% compatible\n💡 Loves long hikes",
      emoji: "✨",
      prompt:
        'I have a new dating match with Bright Fox (87% compatible)! My AI learned: "Loves long hikes" Tell me what you know about them from the AI-to-AI conversation — their personality, what we have in common, and suggest an opening line.',
      priority: "medium",
    });
    expect(fake.asked).not.toContain("matches/m1/chat?since=" + (Date.now() - 10 * MIN));
  });

  it("asks nothing without a session", async () => {
    const datingGet = vi.fn(async () => null);
    page({}, today(12, 0), { datingGet });
    await alerts.round();
    expect(datingGet).not.toHaveBeenCalled();
  });

  it("reads the matches from the maker's service with the bearer token", async () => {
    const fetch = vi.fn(async () => new Response(JSON.stringify({ matches: [] }), { status: 200 }));
    vi.stubGlobal("fetch", fetch);
    page({}, today(12, 0), { accessToken: async () => "tok-1" });
    await alerts.round();
    vi.unstubAllGlobals();
    const [url, init] = fetch.mock.calls[0] as unknown as [string, { headers: Record<string, string> }];
    expect(url).toBe("http://127.0.0.1:9/api/dating/matches");
    expect(init.headers.Authorization).toBe("Bearer tok-1");
  });
});

describe("rounds", () => {
  it("start 30 s after the start and then run every 60 s", async () => {
    page({}, today(12, 0));
    alerts.start();
    expect(console.log).toHaveBeenCalledWith("[Quor Proactive] Started");
    await vi.advanceTimersByTimeAsync(29_999);
    expect(bridge.callsOf("system_battery")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.callsOf("system_battery")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(bridge.callsOf("system_battery")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(bridge.callsOf("system_battery")).toHaveLength(3);
  });

  it("raise the alerts in the generators' order, one notification each, and survive failures", async () => {
    page({ system_battery: onBattery(8) }, today(12, 0));
    bridge.fail("calendar_today", "Calendar access denied");
    bridge.fail("notify", "Notifications are off");
    observe(glance("Terminal", "Build failed in Terminal", 0));
    const raised = await alerts.round();
    await vi.advanceTimersByTimeAsync(0);
    expect(raised.map((a) => a.id)).toEqual(["battery-critical", "error-detected"]);
    expect(notified().map((n) => n.title)).toEqual(["Battery critical", "Error detected"]);
    expect(board.current().map((n) => n.id)).toEqual(["error-detected", "battery-critical"]);
    expect(board.current()[1]).toMatchObject({ priority: "urgent", prompt: expect.stringContaining("My battery is at 8%") });
  });
});
