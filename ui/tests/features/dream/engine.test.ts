// The dream memory on a fixed clock and time zone with a fake model: what it asks the model, what
// it keeps of the answers, the order and timing of its cycles, forgetting and merging, and the
// night with its morning briefing.
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import type { MemoryStorage } from "../../support/memory-storage";
import { createNotices } from "../../../src/lib/notices";
import { modelsAt, outsideShell } from "../../support/page-env";
import { createModelRoles } from "../../../src/lib/tiers";
import { createDreamApi } from "../../../src/features/dream/api";
import { createDreams, type Dreams } from "../../../src/features/dream/engine";
import type { PageStorage } from "../../../src/lib/storage";
import { extractionPrompt, itemsFromAnswer } from "../../../src/features/dream/extract";
import type { LoggedAction } from "../../../src/features/dream/experiences";
import { applyForgetting, loadMemories, mergeDuplicates } from "../../../src/features/dream/memories";
import type { Generate } from "../../../src/features/dream/extract";
import type { DreamMemory, Experience } from "../../../src/features/dream/types";

// The page's notices, new for each test.
let board = createNotices();

process.env.TZ = "Europe/Berlin";

const DAY = 86_400_000;
let storage: MemoryStorage;
// The page's storage over that same backing, as compose hands it to the dream memory.
let kept: PageStorage;
let logs: ReturnType<typeof vi.spyOn>;
let errors: ReturnType<typeof vi.spyOn>;
let prompts: { prompt: string; options: { model: string; temperature: number; port: number } }[];
let answer: (prompt: string) => Promise<string>;
let actions: LoggedAction[];

function memory(over: Partial<DreamMemory>): DreamMemory {
  const now = Date.now();
  return {
    id: "m" + Math.random().toString(36).slice(2),
    timestamp: now,
    source: "conversation",
    summary: "a fact",
    entities: [],
    sentiment: "neutral",
    importance: 5,
    lastAccessed: now,
    decayFactor: 1,
    dreamCycle: "light",
    ...over,
  };
}

// One dream memory for each test, reached through the names its parts had; its model and its
// action log may change while a test runs.
let dreams: Dreams;
let generate: Generate;
let actionSource: (n: number) => LoggedAction[];
const idleDream = () => dreams.idleDream();
const markActivity = () => dreams.markActivity();
const nightlyDream = () => dreams.nightlyDream();
const showBriefingIfDue = () => dreams.showBriefingIfDue();
const initDreams = () => dreams.init();
const recentExperiences = (since: number) => dreams.recentExperiences(since);
const dreamContext = (entities: string[]) => dreams.context(entities);

const startedCycles = () =>
  logs.mock.calls.map((c) => String(c[0])).filter((l) => l.startsWith("[Quor Dream] Starting")).map((l) => l.split(" ")[3]);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-12-16T10:00:00+01:00"));
  const page = outsideShell();
  storage = page.memory;
  kept = page.storage;
  board = createNotices();
  dreams = createDreams({ generate: (prompt, options) => generate(prompt, options), nanoPort: modelsAt().portForTier("nano"), roles: createModelRoles(kept), actions: (n) => actionSource(n), notices: board, observations: () => [], storage: kept, api: createDreamApi(page.client) });
  prompts = [];
  answer = async () => '[{"summary": "User runs the build", "entities": ["build"], "importance": 6}]';
  generate = (prompt, options) => {
    prompts.push({ prompt, options });
    return answer(prompt);
  };
  actions = [{ tool: "shell", args: { command: "npm test src/app.ts" }, result: "ok", success: true, timestamp: Date.now() - 60_000 }];
  actionSource = (n) => actions.slice(0, n);
  logs = vi.spyOn(console, "log").mockImplementation(() => undefined);
  errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

afterEach(() => {
  dreams.stop();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("extraction", () => {
  it("asks the model with the prompt, byte for byte, on the small port at temperature 0.3", async () => {
    await idleDreamAfterIdle();
    expect(prompts).toHaveLength(1);
    const data = prompts[0].prompt.split("Data:\n")[1];
    expect(prompts[0].prompt).toBe(
      "Extract key facts and memories from this data. Return a JSON array with objects containing:\n" +
        '- "summary": one-sentence summary of the key fact\n' +
        '- "entities": array of people/projects/tools mentioned\n' +
        '- "sentiment": "positive", "neutral", or "negative"\n' +
        '- "importance": 1-10 (10 = critical, 1 = trivial)\n' +
        "\n" +
        "Only include facts worth remembering long-term. Skip noise.\n" +
        "Return ONLY valid JSON array, no other text.\n" +
        "\n" +
        "Data:\n" +
        data,
    );
    expect(data).toMatch(/^\[action_log\] \[\d{1,2}:\d{2}:\d{2}.*\] Used tool "shell" \(command=npm test src\/app\.ts\): ok$/);
    expect(prompts[0].options).toEqual({ model: "gemma4:e2b", temperature: 0.3, port: 11436 });
    expect(extractionPrompt("x".repeat(3000)).endsWith("Data:\n" + "x".repeat(2500))).toBe(true);
  });

  const batch: Experience[] = [
    { source: "heartbeat", timestamp: 1, text: "a", entities: ["Robin", "battery"] },
    { source: "observation", timestamp: 2, text: "b", entities: ["Safari", "Robin"] },
  ];

  it.each<[string, string, Partial<DreamMemory>[]]>([
    [
      "an array, with the defaults and the clamp",
      'Sure: [{"summary":"S1","entities":["Falcon"],"sentiment":"positive","importance":15},{"entities":[]}] done',
      [
        { summary: "S1", entities: ["Falcon", "Robin", "battery", "Safari"], sentiment: "positive", importance: 10, source: "heartbeat", decayFactor: 1, dreamCycle: "deep" },
        { summary: "", entities: ["Robin", "battery", "Safari"], sentiment: "neutral", importance: 5 },
      ],
    ],
    ["a raw answer whose array does not parse", "[this is not json at all]", [{ id: `dream_deep_1000_raw`, summary: "[this is not json at all]", entities: ["Robin", "battery", "Safari"], importance: 3, sentiment: "neutral" }]],
    ["an answer without an array", "Nothing worth keeping here.", []],
    ["a short broken array", "[nope]", []],
    ["an empty answer", "", []],
  ])("%s", (_name, text, expected) => {
    const items = itemsFromAnswer(text, batch, "deep", 1000);
    expect(items).toHaveLength(expected.length);
    expected.forEach((e, i) => expect(items[i]).toMatchObject(e));
    for (const item of items) expect(Object.keys(item)).toEqual(["id", "timestamp", "source", "summary", "entities", "sentiment", "importance", "lastAccessed", "decayFactor", "dreamCycle"]);
  });

  it("a failing model call fails the cycle, which says so and lets the next one run", async () => {
    answer = async () => {
      throw new Error("model down");
    };
    await idleDreamAfterIdle();
    expect(errors.mock.calls[0][0]).toBe("[Quor Dream] light cycle failed:");
    answer = async () => "[]";
    await idleDream();
    expect(startedCycles()).toEqual(["LIGHT", "LIGHT"]);
  });

  it("uses the cloud only when the user enabled it: with the local server down the cycle fails without leaving the machine", async () => {
    const models = modelsAt();
    generate = (prompt, options) => models.generate(prompt, options);
    const fetched: string[] = [];
    const realFetch = globalThis.fetch;
    onTestFinished(() => {
      globalThis.fetch = realFetch;
    });
    globalThis.fetch = vi.fn(async (url: string | URL | Request) => {
      fetched.push(String(url));
      return new Response("", { status: 500 });
    }) as typeof fetch;
    vi.advanceTimersByTime(600_000);
    const run = idleDream();
    await vi.advanceTimersByTimeAsync(60_000);
    await run;
    // The server's list is read once for the model's name (an unreadable one leaves it as asked), then
    // generate is tried three times.
    expect(fetched.map((url) => new URL(url).pathname)).toEqual(["/api/tags", "/api/generate", "/api/generate", "/api/generate"]);
    for (const url of fetched) expect(new URL(url).port).toBe("11436");
    expect(errors.mock.calls.map((c) => c[0])).toContain("[Quor Dream] light cycle failed:");
    expect(loadMemories(kept)).toEqual([]);
  });
});

async function idleDreamAfterIdle() {
  vi.advanceTimersByTime(600_000);
  await idleDream();
}

describe("cycles", () => {
  it("runs light, light, light, deep, deep, rem and then light again", async () => {
    for (let i = 0; i < 7; i++) await idleDreamAfterIdle();
    expect(startedCycles()).toEqual(["LIGHT", "LIGHT", "LIGHT", "DEEP", "DEEP", "REM", "LIGHT"]);
    expect(logs.mock.calls.map((c) => c[0])).toContain("[Quor Dream] Starting DEEP cycle (4/6)...");
    expect(logs.mock.calls.map((c) => c[0])).toContain("[Quor Dream] light cycle: 1 new memories");
  });

  it("waits for ten idle minutes after the last message, and never runs two cycles at once", async () => {
    initDreams();
    await vi.advanceTimersByTimeAsync(599_999);
    expect(startedCycles()).toEqual([]);
    markActivity(); // a message re-arms the timer
    await vi.advanceTimersByTimeAsync(599_999);
    expect(startedCycles()).toEqual([]);
    let release: (text: string) => void = () => undefined;
    answer = () => new Promise((resolve) => (release = resolve));
    await vi.advanceTimersByTimeAsync(1);
    expect(startedCycles()).toEqual(["LIGHT"]);
    // While it runs, neither another idle cycle nor the night starts.
    await idleDream();
    vi.setSystemTime(new Date("2026-12-16T23:30:00+01:00"));
    await nightlyDream();
    expect(startedCycles()).toEqual(["LIGHT"]);
    expect(logs.mock.calls.map((c) => c[0])).not.toContain("[Quor Dream] Running nightly deep dream cycle...");
    release("[]");
    await vi.advanceTimersByTimeAsync(0);
    // The timer is not re-armed by a cycle: one cycle per idle spell.
    await vi.advanceTimersByTimeAsync(3_600_000 - 1);
    expect(startedCycles()).toEqual(["LIGHT"]);
  });
});

describe("forgetting and merging", () => {
  it("the deep cycle removes an item of importance 3 and decay 0.6", async () => {
    const weak = memory({ importance: 3, decayFactor: 0.6, summary: "weak one" });
    const strong = memory({ importance: 8, decayFactor: 0.6, summary: "strong one" });
    storage.setItem("quor_dream_memories", JSON.stringify([weak, strong]));
    for (let i = 0; i < 4; i++) await idleDreamAfterIdle();
    const ids = loadMemories(kept).map((m) => m.id);
    expect(ids).not.toContain(weak.id);
    expect(ids).toContain(strong.id);
    expect(logs.mock.calls.map((c) => c[0])).toContain("[Quor Dream] Forgetting curve: pruned 1 decayed memories");
  });

  it("ages an item from its last ageing, so two passes in a row do not count its whole age twice", () => {
    const now = Date.now();
    const old = memory({ importance: 10, lastAccessed: now - 10 * DAY, timestamp: now - 10 * DAY });
    const first = applyForgetting([old], now).kept;
    expect(first[0].decayFactor).toBeCloseTo(Math.pow(0.95, 10));
    const second = applyForgetting(first, now + 1000).kept;
    expect(second[0].decayFactor).toBeCloseTo(Math.pow(0.95, 10), 4);
    const nextDay = applyForgetting(second, now + DAY).kept;
    expect(nextDay[0].decayFactor).toBeCloseTo(Math.pow(0.95, 11), 4);
  });

  const words = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliet"];
  it.each([
    [7, true],
    [6, false],
  ])("two summaries sharing %i of 10 long words merge: %s, keeping the more important", (shared, merges) => {
    const a = memory({ summary: words.join(" "), importance: 4 });
    const b = memory({ summary: [...words.slice(0, shared), "kilo", "lima", "mike", "november"].slice(0, 10).join(" ") + " and the", importance: 9 });
    const { kept, merged } = mergeDuplicates([a, b]);
    expect(merged).toBe(merges ? 1 : 0);
    expect(kept.map((m) => m.id)).toEqual(merges ? [b.id] : [a.id, b.id]);
  });
});

describe("the night", () => {
  it("a run at 23:30 and another at 00:30 make one night; the briefing is for the next morning and shows once", async () => {
    answer = async (prompt) =>
      prompt.startsWith("Extract") ? '[{"summary":"Shipped the release","entities":["release"],"importance":7},{"summary":"minor","importance":2}]' : "SKIP";
    vi.setSystemTime(new Date("2026-12-16T23:30:00+01:00"));
    await nightlyDream();
    vi.setSystemTime(new Date("2026-12-17T00:30:00+01:00"));
    await nightlyDream();
    const nights = logs.mock.calls.filter((c) => c[0] === "[Quor Dream] Running nightly deep dream cycle...");
    expect(nights).toHaveLength(1);
    expect(storage.getItem("quor_last_night_dream")).toBe("Wed Dec 16 2026");
    expect(JSON.parse(storage.getItem("quor_morning_dream_briefing")!)).toEqual({
      date: "Thu Dec 17 2026",
      insights: ["📝 Shipped the release"],
      totalMemories: 2,
      remInsights: 0,
    });
    expect(logs.mock.calls.map((c) => c[0])).toContain("[Quor Dream] Nightly dream complete: 2 memories (2 deep, 0 REM)");

    // The 30-minute tick brings the briefing in the morning, once.
    initDreams();
    expect(board.current()).toEqual([]);
    vi.setSystemTime(new Date("2026-12-17T03:45:00+01:00"));
    await vi.advanceTimersByTimeAsync(1_800_000); // 04:15
    expect(board.current()).toHaveLength(1);
    expect(board.current()[0]).toMatchObject({
      title: "Quor dreamed last night (2 memories)",
      body: "📝 Shipped the release",
      emoji: "🌙",
      prompt: "Here's what I processed while you were away:\n\n📝 Shipped the release\n\nWant me to elaborate on any of these insights?",
      priority: "medium",
    });
    await vi.advanceTimersByTimeAsync(1_800_000);
    expect(board.current()).toHaveLength(1);
    vi.setSystemTime(new Date("2026-12-17T14:30:00+01:00"));
    showBriefingIfDue();
    expect(storage.getItem("quor_morning_dream_briefing")).toBeNull();
  });

  it("does not dream in the day", async () => {
    await nightlyDream();
    expect(storage.getItem("quor_last_night_dream")).toBeNull();
  });
});

describe("stored state", () => {
  it("memories or a graph that cannot be read load as empty and say so", () => {
    const warns = console.warn as unknown as { mock: { calls: unknown[][] } };
    storage.setItem("quor_dream_memories", "{broken");
    storage.setItem("quor_dream_graph", JSON.stringify({ nodes: "x" }));
    expect(loadMemories(kept)).toEqual([]);
    initDreams();
    const lines = warns.mock.calls.map((c) => c[0]);
    expect(lines).toContain("[Quor Dream] Stored memories unreadable, starting empty");
    expect(lines).toContain("[Quor Dream] Stored graph unreadable, starting empty");
  });
});

describe("sources and the prompt", () => {
  it("takes successful actions after the time, heartbeat findings and stored conversations", async () => {
    actions.push({ tool: "weather", args: {}, result: "x", success: false, timestamp: Date.now() });
    storage.setItem("quor_heartbeat_results", JSON.stringify([{ taskId: "battery_watch", result: "Battery 20%", timestamp: Date.now() - 1000 }]));
    storage.setItem(
      "quor_conversations",
      JSON.stringify([{ id: "c", title: "t", createdAt: "x", messages: [{ role: "user", content: "Call Robin", timestamp: new Date().toISOString() }] }]),
    );
    const found = await recentExperiences(Date.now() - 3_600_000);
    expect(found.map((e) => [e.source, e.text.replace(/^\[[^\]]*\] Used/, "Used")])).toEqual([
      ["action_log", 'Used tool "shell" (command=npm test src/app.ts): ok'],
      ["heartbeat", "[battery watch] Battery 20%"],
      ["conversation", "user: Call Robin"],
    ]);
    expect(found[0].entities).toEqual(["shell", "src/app.ts"]);
    expect(found[2].entities).toEqual(["Call", "Robin"]);
  });

  it("lists the strongest memories and leaves out a weak one", () => {
    storage.setItem(
      "quor_dream_memories",
      JSON.stringify([memory({ summary: "faded", importance: 7, decayFactor: 0.5 }), memory({ summary: "kept", importance: 4, entities: ["Robin"] })]),
    );
    const text = dreamContext([]);
    expect(text).toMatch(/^\n## Long-term Memory \(consolidated\)\n- \[[^\]]+\] kept \(Robin\)$/);
  });
});
