// @vitest-environment happy-dom
// The improvement dashboard and the cognitive panel: their figures from the memory store and the
// training commands (through the fake bridge), the story, the development index with its stored
// snapshot, and the training flow.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "../../support/memory-storage";
import { createFakeBridge, type FakeAnswers, type FakeBridge } from "../../support/fake-bridge.js";
import { ImprovementDashboard } from "../../../src/features/dashboard/ImprovementDashboard";
import { CognitivePanel as Panel, type CognitiveReader } from "../../../src/features/dashboard/CognitivePanel";
import { FeatureBoundary } from "../../../src/features/chat/view/FeatureBoundary";
import { computeGrowth, type CognitiveSource } from "../../../src/features/dashboard/growth";
import { EMPTY_STORY, improvementStory, learningCounts, streakOf, topCategoriesOf, EMPTY_STATS, type DashboardStats } from "../../../src/features/dashboard/stats";
import { StatsStrip as Strip } from "../../../src/features/dashboard/StatsStrip";
import { createStatsStore, type StatsStore } from "../../../src/features/dashboard/stats";
import { createDashboardApi } from "../../../src/features/dashboard/api";
import type { DashboardSources } from "../../../src/features/dashboard";
import { createCommandClient, type QuorBridge } from "../../../src/lib/bridge";
import { createStorage, type PageStorage } from "../../../src/lib/storage";
import { createTraining } from "../../../src/lib/training";
import { STATS_EVERY_MS } from "../../../src/app/cognitivePlug";
import { compose } from "../../../src/app/compose";
import type { StartupStep, StartupStepName } from "../../../src/app/startPage";
import { fakeEnv } from "../../support/page-env";
import { buttonByText, mount, type Mounted } from "../../support/render";
import { createLoops } from "../../../src/lib/startup";
import { waits } from "../../support/waits";

// The panel draws the reader its test hands it; the strip draws the store of the page a test
// composed last (a store of its own until then).
// The page a test draws in: a fake shell (on no window), the dashboard's figures and training
// client over it, and the storage the panels keep the growth index in; new for each test.
let shell: QuorBridge;
let sources: DashboardSources;
let kept: PageStorage;
const CognitivePanel = ({ onClose, reader }: { onClose: () => void; reader: CognitiveReader }) => <Panel onClose={onClose} reader={reader} storage={kept} />;
let store: StatsStore;
const StatsStrip = ({ onOpen }: { onOpen?: () => void }) => <Strip store={store} onOpen={onOpen} />;

process.env.TZ = "America/New_York";
let view: Mounted;
let bridge: FakeBridge;
let storage: MemoryStorage;

const NOW = new Date("2026-12-16T15:00:00-05:00").getTime();

const ANSWERS = {
  memory_get_stats: { categories: { mistakes_to_avoid: 2, user_preferences: 5 }, interactionCount: 12, lastInteraction: "never", memoryCount: 7 },
  memory_get_accuracy: 0.9,
  memory_get_learnings: [{ type: "save", category: "mistakes_to_avoid", content: "Never force-push main", timestamp: "2026-12-16 19:30:00" }],
  memory_get_timeline: [
    { date: "2026-12-14", interactions: 3, learnings: 0, corrections: 0 },
    { date: "2026-12-15", interactions: 2, learnings: 1, corrections: 1 },
  ],
  training_check: { dpoReady: false, mlxAvailable: true, ollamaRunning: true, exampleCount: 42, minExamples: 30, preferenceCount: 0, ready: true, trainingModes: { dpo: false, sft: true } },
  training_status: { lastTrained: "never", adapterCount: 0, logTail: "" },
  training_start: { exampleCount: 42, pid: 7, started: true },
} satisfies FakeAnswers;

beforeEach(() => {
  ({ shell, bridge } = createFakeBridge({ answers: ANSWERS }));
  storage = new MemoryStorage();
  kept = createStorage(storage);
  const client = createCommandClient(shell);
  sources = { api: createDashboardApi(client), training: createTraining(client) };
  store = createStatsStore(sources);
  view = mount();
});

afterEach(() => {
  view.unmount();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// The bound only ends a hang, so it is generous: a busy machine may take seconds.
async function until(check: () => boolean, ms = waits(30_000)) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error("timed out: " + view.host.textContent);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 5));
    });
  }
}

const button = (text: string) => buttonByText(view.host, text);

describe("dashboard figures", () => {
  it("a timeline whose newest day is today without activity and the two days before with activity gives a streak of 2", () => {
    const timeline = [
      { date: "2026-12-10", interactions: 5, learnings: 0, corrections: 0 },
      { date: "2026-12-14", interactions: 1, learnings: 0, corrections: 0 },
      { date: "2026-12-15", interactions: 0, learnings: 2, corrections: 0 },
      { date: "2026-12-16", interactions: 0, learnings: 0, corrections: 3 },
    ];
    expect(streakOf(timeline, NOW)).toBe(2);
    expect(streakOf(timeline.slice(0, 2), NOW)).toBe(0);
    expect(streakOf([], NOW)).toBe(0);
  });

  it("counts learnings since local midnight and since a week ago, from the store's UTC times", () => {
    const at = (timestamp: string) => ({ type: "save", category: "x", content: "", timestamp });
    // 04:30 UTC on the 16th is still the 15th in New York.
    const counts = learningCounts([at("2026-12-16 05:30:00"), at("2026-12-16 04:30:00"), at("2026-12-09 06:00:00"), at("2026-12-08 12:00:00")], NOW);
    expect(counts).toEqual({ today: 1, week: 3 });
  });

  const stats = (over: Partial<DashboardStats>): DashboardStats => ({ ...EMPTY_STATS, ...over });
  it.each<[string, Partial<DashboardStats>, string]>([
    ["one learning", { learningsThisWeek: 1 }, "This week, Quor learned 1 new thing about your workflow."],
    [
      "everything",
      {
        learningsThisWeek: 3,
        topCategories: topCategoriesOf({ user_preferences: 1, skills_learned: 4, a: 0, b_c: 2, d: 1 }),
        modelAccuracy: 0.876,
        streakDays: 4,
        trainingExamplesCount: 1,
      },
      "This week, Quor learned 3 new things about your workflow. It remembers 4 skills learned insights, 2 b c insights, 1 user preferences insight. " +
        "Your personal model is 88% aligned with your preferences. You've been on a 4-day streak of using Quor. 1 training example collected for your personal model.",
    ],
    ["a one-day streak only", { streakDays: 1 }, EMPTY_STORY],
  ])("the story with %s", (_name, over, text) => {
    expect(improvementStory(stats(over))).toBe(text);
  });

  it("shows the figures, the categories by title and the learnings by category", async () => {
    vi.spyOn(Date, "now").mockReturnValue(NOW);
    act(() => view.root.render(<ImprovementDashboard onClose={() => undefined} sources={sources} />));
    await until(() => view.host.textContent!.includes("Streak Days"));
    const text = view.host.textContent!;
    expect(text).toContain("12Interactions");
    expect(text).toContain("7Learnings");
    expect(text).toContain("90%Accuracy");
    expect(text).toContain("2Streak Days");
    expect(text).toContain("Mistakes To Avoid");
    expect(view.host.querySelector('[data-kind="memory"] .dash-category')?.textContent).toBe("mistakes to avoid");
    expect(text).toContain("42 / 30 min");
    expect(text).toContain("“This week, Quor learned 1 new thing about your workflow.");
    expect(bridge.callsOf("memory_get_learnings").map((c) => c.args.limit).sort()).toEqual([20, 500]);
    expect(bridge.callsOf("memory_get_timeline").map((c) => c.args).sort((a, b) => Number(a.days) - Number(b.days))).toEqual([{ days: 14 }, { days: 60 }]);
  });

  it("when the statistics cannot be read every figure is 0", async () => {
    bridge.fail("memory_get_stats", "Query error: locked");
    act(() => view.root.render(<ImprovementDashboard onClose={() => undefined} sources={sources} />));
    await until(() => view.host.textContent!.includes("Streak Days"));
    expect(view.host.textContent).toContain("0Interactions");
    expect(view.host.textContent).toContain("--Accuracy");
    expect(view.host.textContent).toContain(EMPTY_STORY);
  });

  // The store answers an accuracy of 1 before anything was measured.
  it("with no interaction yet the accuracy reads as no data, not 100 %, and the story says nothing of it", async () => {
    bridge.answer("memory_get_stats", { categories: {}, interactionCount: 0, lastInteraction: "never", memoryCount: 0 });
    bridge.answer("memory_get_accuracy", 1);
    bridge.answer("memory_get_learnings", []);
    bridge.answer("memory_get_timeline", []);
    bridge.answer("training_check", { ...ANSWERS.training_check, exampleCount: 0, ready: false });
    act(() => view.root.render(<ImprovementDashboard onClose={() => undefined} sources={sources} />));
    await until(() => view.host.textContent!.includes("Streak Days"));
    const text = view.host.textContent!;
    expect(text).toContain("0Interactions");
    expect(text).toContain("--AccuracyNo data yet");
    expect(text).not.toContain("100%");
    expect(text).not.toContain("aligned with your preferences");
    expect(view.host.querySelector(".dash-story")?.textContent).toBe("“" + EMPTY_STORY + "”");
  });

  it("with interactions the store's accuracy is shown and no note of missing data", async () => {
    act(() => view.root.render(<ImprovementDashboard onClose={() => undefined} sources={sources} />));
    await until(() => view.host.textContent!.includes("Streak Days"));
    expect(view.host.textContent).toContain("90%Accuracy");
    expect(view.host.querySelector(".dash-no-data")).toBeNull();
  });
});

// The figures in the sidebar, read by the start-up's poll and flashed after an answer.
describe("statistics strip", () => {
  const stats = (interactionCount: number, memoryCount: number) => ({ categories: {}, interactionCount, lastInteraction: "never", memoryCount });
  const figure = (key: string) => view.host.querySelector(`[data-stat="${key}"] strong`)!.textContent;
  const strip = () => view.host.querySelector<HTMLElement>(".stats-strip")!;
  const changes = () => Array.from(view.host.querySelectorAll(".stat-change")).map((e) => e.textContent);
  const plugged = () => {
    const plug = compose(fakeEnv({ shell, storage })).cognitive;
    store = plug.stats;
    const steps = new Map(Object.entries(plug.steps) as [StartupStepName, StartupStep][]);
    return { plug, poll: () => steps.get("dashboard-stats")!.run(createLoops()) as () => void };
  };
  const tick = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

  it("the poll draws the figures at once and again every 60 s, not before", async () => {
    vi.useFakeTimers();
    bridge.answer("memory_get_stats", stats(3, 1));
    const { poll } = plugged();
    act(() => view.root.render(<StatsStrip />));
    const stop = poll();
    await tick(0);
    expect([figure("totalInteractions"), figure("memoriesCount")]).toEqual(["3", "1"]);
    bridge.answer("memory_get_stats", stats(4, 2));
    await tick(STATS_EVERY_MS - 1);
    expect(figure("totalInteractions")).toBe("3");
    await tick(1);
    expect([figure("totalInteractions"), figure("memoriesCount")]).toEqual(["4", "2"]);
    // A poll does not flash.
    expect(strip().dataset.flash).toBe("off");
    stop();
  });

  it("after an answer the change flashes for 2 s; a second answer within them restarts the 2 s", async () => {
    vi.useFakeTimers();
    bridge.answer("memory_get_stats", stats(10, 5));
    const { plug, poll } = plugged();
    act(() => view.root.render(<StatsStrip />));
    const stop = poll();
    await tick(0);
    bridge.answer("memory_get_stats", stats(11, 5));
    plug.seams.refreshStats!();
    await tick(0);
    expect(figure("totalInteractions")).toBe("11");
    expect(strip().dataset.flash).toBe("on");
    expect(changes()).toEqual(["+1"]);
    await tick(1000);
    bridge.answer("memory_get_stats", stats(12, 6));
    plug.seams.refreshStats!();
    await tick(0);
    expect(changes()).toEqual(["+1", "+1"]);
    await tick(1999);
    expect(strip().dataset.flash).toBe("on");
    await tick(1);
    expect(strip().dataset.flash).toBe("off");
    expect(changes()).toEqual([]);
    stop();
  });

  it("a click opens the improvement dashboard", async () => {
    const onOpen = vi.fn();
    act(() => view.root.render(<StatsStrip onOpen={onOpen} />));
    await act(async () => strip().click());
    expect(onOpen).toHaveBeenCalledOnce();
  });
});

describe("Train Now", () => {
  it("starts the training, shows it running, and reads the status again 5 s later", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    vi.setSystemTime(NOW);
    act(() => view.root.render(<ImprovementDashboard onClose={() => undefined} sources={sources} />));
    await until(() => !!button("Train Now"));
    expect(bridge.callsOf("training_status")).toHaveLength(1);
    expect(view.host.querySelector('[data-row="last-training"]')?.textContent).toBe("Last training: Never");
    bridge.answer("training_status", { lastTrained: "2026-12-16T14:00:00-05:00", adapterCount: 1, logTail: "" });
    await act(async () => button("Train Now").click());
    expect(button("Training in progress...").disabled).toBe(true);
    expect(view.host.textContent).toContain("Training...");
    expect(bridge.callsOf("training_start")).toHaveLength(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    await until(() => !!button("Train Now"));
    expect(bridge.callsOf("training_status")).toHaveLength(2);
    expect(view.host.querySelector('[data-row="last-training"]')?.textContent).toBe("Last training: 1 hour ago");
  });

  it("a start that fails ends the training state at once", async () => {
    bridge.fail("training_start", "Need at least 30 training examples, have 3. Keep chatting with Quor to generate more data.");
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    act(() => view.root.render(<ImprovementDashboard onClose={() => undefined} sources={sources} />));
    await until(() => !!button("Train Now"));
    await act(async () => button("Train Now").click());
    await until(() => !!button("Train Now"));
    expect(bridge.callsOf("training_status")).toHaveLength(1);
  });

  it.each([
    [true, "MLX Engine: mlx_lm.lora on PATH"],
    [false, "MLX Engine: mlx_lm.lora not found"],
  ])("says what the probe found of the training command (found: %s)", async (found, row) => {
    bridge.answer("training_check", { ...ANSWERS.training_check, mlxAvailable: found, ready: found });
    act(() => view.root.render(<ImprovementDashboard onClose={() => undefined} sources={sources} />));
    await until(() => !!button("Train Now"));
    expect(view.host.querySelector('[data-row="mlx"]')?.textContent).toBe(row);
  });

  it("is disabled when the training is not ready", async () => {
    bridge.answer("training_check", { ...ANSWERS.training_check, exampleCount: 3, ready: false });
    act(() => view.root.render(<ImprovementDashboard onClose={() => undefined} sources={sources} />));
    await until(() => !!button("Train Now"));
    expect(button("Train Now").disabled).toBe(true);
    expect(view.host.textContent).toContain("Not ready");
  });
});

const EMPTY_SOURCE: CognitiveSource = { daysTracked: 0, patterns: [], trust: [], insights: [], reflectionsDone: 0, accuracy: 0.5, calibrationError: 0, gaps: [] };

describe("cognitive panel", () => {
  it("with no cognitive data the index is 17, stage infant, and the snapshot is stored", () => {
    const growth = computeGrowth(EMPTY_SOURCE);
    expect(growth).toEqual({
      overall: 17,
      stage: "infant",
      daysActive: 0,
      systems: { attention: 20, valence: 20, metacognition: 0, habits: 0, circadian: 0, social: 20, curiosity: 0, confidence: 75 },
    });
    const reader: CognitiveReader = { read: () => EMPTY_SOURCE, resolveGap: () => undefined };
    act(() => view.root.render(<CognitivePanel onClose={() => undefined} reader={reader} />));
    expect(view.host.querySelector(".dash-overall")?.textContent).toBe("17");
    expect(view.host.querySelector(".dash-badge")?.textContent).toBe("infant");
    expect(view.host.textContent).toContain("0 days of development");
    expect(JSON.parse(storage.getItem("quor_growth")!)).toEqual(growth);
  });

  it("shows the stored snapshot when the core cannot be read", () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    storage.setItem("quor_growth", JSON.stringify({ ...computeGrowth(EMPTY_SOURCE), overall: 51, stage: "adolescent", daysActive: 1 }));
    const reader: CognitiveReader = {
      read: () => {
        throw new Error("core not started");
      },
      resolveGap: () => undefined,
    };
    act(() => view.root.render(<CognitivePanel onClose={() => undefined} reader={reader} />));
    expect(view.host.querySelector(".dash-overall")?.textContent).toBe("51");
    expect(view.host.textContent).toContain("1 day of development");
  });

  it("resolving a gap takes it off the list and raises curiosity by 15 at the next opening", async () => {
    const source: CognitiveSource = {
      ...EMPTY_SOURCE,
      gaps: [
        { entity: "robin", mentionCount: 1, asked: false, resolved: false },
        { entity: "falcon", mentionCount: 3, asked: true, resolved: false },
      ],
    };
    const reader: CognitiveReader = { read: () => source, resolveGap: (e) => (source.gaps.find((g) => g.entity === e.toLowerCase())!.resolved = true) };
    act(() => view.root.render(<CognitivePanel onClose={() => undefined} reader={reader} />));
    expect(view.host.querySelector('[data-system="curiosity"]')?.textContent).toBe("Curiosity10");
    act(() => button("Curiosity").click());
    expect(view.host.textContent).toContain("2 topics Quor wants to learn about");
    expect(Array.from(view.host.querySelectorAll("[role=tabpanel] strong"), (e) => e.textContent)).toEqual(["falcon", "robin"]);
    expect(view.host.textContent).toContain("Mentioned 3x (asked)");
    act(() => button("Resolved").click()); // the first: falcon
    expect(view.host.textContent).toContain("1 topic Quor wants to learn about");
    view.remount();
    act(() => view.root.render(<CognitivePanel onClose={() => undefined} reader={reader} />));
    expect(view.host.querySelector('[data-system="curiosity"]')?.textContent).toBe("Curiosity25");
  });

  it("lists forming and habitual routines and the tool trust", () => {
    const reader: CognitiveReader = {
      read: () => ({
        ...EMPTY_SOURCE,
        patterns: [
          { id: "a→b", sequence: ["a", "b"], occurrenceCount: 8, status: "forming" },
          { id: "c→d", sequence: ["c", "d"], occurrenceCount: 3, status: "emerging" },
        ],
        trust: [{ toolName: "weather", trustScore: 0.4, policy: "suggest" }],
      }),
      resolveGap: () => undefined,
    };
    act(() => view.root.render(<CognitivePanel onClose={() => undefined} reader={reader} />));
    act(() => button("Routines").click());
    expect(view.host.textContent).toContain("forming8xa → b");
    expect(view.host.textContent).not.toContain("c → d");
    expect(view.host.textContent).toContain("Tool Trust");
    expect(view.host.textContent).toContain("weathersuggest");
  });

  it("a record it cannot draw replaces only the panel, inside the overlay's boundary", () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const reader: CognitiveReader = {
      read: () => ({ ...EMPTY_SOURCE, patterns: [{ id: "x", sequence: null as unknown as string[], occurrenceCount: 9, status: "forming" }] }),
      resolveGap: () => undefined,
    };
    act(() =>
      view.root.render(
        <FeatureBoundary name="Cognitive">
          <CognitivePanel onClose={() => undefined} reader={reader} />
        </FeatureBoundary>,
      ),
    );
    act(() => button("Routines").click());
    expect(view.host.textContent).toContain("Cognitive unavailable");
    expect(errors.mock.calls.some((c) => c[0] === "[Quor Cognitive] Crashed:")).toBe(true);
  });
});
