// The page's wiring of the cognitive core, the dream memory and the dashboard: tool outcomes reach
// the core through the tools' hook, the chat's message seam feeds the core and the dream timer, and
// the prompt's and the team's dream sections differ only in that the prompt's reinforces.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { compose, type Page } from "../../src/app/compose";
import type { plugCognitive } from "../../src/app/cognitivePlug";
import type { StartupStep, StartupStepName } from "../../src/app/startPage";
import { loadMemories } from "../../src/features/dream/memories";
import { shellEnv } from "../support/page-env";
import { createLoops } from "../../src/lib/startup";

// The loops of the page life the steps run in.
const loops = createLoops();

process.env.TZ = "Europe/Berlin";

let steps: Map<StartupStepName, StartupStep>;
let page: Page;
let plug: ReturnType<typeof plugCognitive>;
const executeCall: Page["tools"]["executeCall"] = (call) => page.tools.executeCall(call);
const readCore = () => page.core.read();
const recentExperiences = (since: number) => page.dreams.recentExperiences(since);
const buildSystemPrompt = (text: string) => page.prompt.build(text);
const dreamSection = (entities: string[]) => page.prompt.dreamSection(entities);
const cognitiveSection = () => page.prompt.cognitiveSection();
let storage: ReturnType<typeof shellEnv>["storage"];

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-12-16T10:00:00+01:00"));
  const made = shellEnv({ answers: { tool_read_file: "file text", memory_get_stats: { categories: {}, interactionCount: 0, lastInteraction: "never", memoryCount: 0 }, memory_read: {} } });
  ({ storage } = made);
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  page = compose(made.env);
  plug = page.cognitive;
  steps = new Map(Object.entries(plug.steps) as [StartupStepName, StartupStep][]);
});

afterEach(() => {
  page.dreams.stop();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("cognitive plug", () => {
  it("defines the dream, cognitive and dashboard start-up steps, each started once per page life", () => {
    expect(Array.from(steps.keys()).sort()).toEqual(["cognitive", "dashboard-stats", "dream"]);
    for (const step of steps.values()) expect(step.loop).toBe(true);
    expect(Object.keys(plug.panels)).toEqual(["improvement", "cognitive"]);
  });

  it("a tool run by the executor reaches the core and becomes a dream experience", async () => {
    steps.get("cognitive")!.run(loops);
    await executeCall({ name: "read_file", originalName: "read_file", args: { path: "~/notes.md" }, raw: "", source: "xml" });
    const core = readCore();
    expect(core.trust.map((t) => t.toolName)).toEqual(["read_file"]);
    expect(core.accuracy).toBe(1);
    const found = await recentExperiences(Date.now() - 60_000);
    expect(found.filter((e) => e.source === "action_log").map((e) => e.text.replace(/^\[[^\]]*\] /, ""))).toEqual([
      'Used tool "read_file" (path=~/notes.md): file text',
    ]);
  });

  it("a message feeds the core once it started and re-arms the dream's idle timer", async () => {
    plug.seams.onUserMessage!("I met Robin at Project Falcon.");
    expect(readCore().openGaps).toEqual([]);
    steps.get("cognitive")!.run(loops);
    plug.seams.onUserMessage!("I met Robin at Project Falcon.");
    expect(readCore().openGaps.map((g) => g.entity)).toEqual(["robin", "project", "falcon", "project falcon"]);
    expect(cognitiveSection()).toContain("## Cognitive Awareness");

    const stop = steps.get("dream")!.run(loops) as () => void;
    const started = () => (console.log as unknown as { mock: { calls: unknown[][] } }).mock.calls.filter((c) => String(c[0]).startsWith("[Quor Dream] Starting")).length;
    await vi.advanceTimersByTimeAsync(500_000);
    plug.seams.onUserMessage!("Still here.");
    await vi.advanceTimersByTimeAsync(500_000);
    expect(started()).toBe(0);
    await vi.advanceTimersByTimeAsync(100_000);
    expect(started()).toBe(1);
    stop();
  });

  it("the prompt's dream section reinforces a named memory; the team's copy of it does not", () => {
    const now = Date.now();
    storage.setItem(
      "quor_dream_memories",
      JSON.stringify([
        { id: "m1", timestamp: now, source: "conversation", summary: "Robin leads the launch", entities: ["Robin"], sentiment: "neutral", importance: 5, lastAccessed: now, decayFactor: 0.9, dreamCycle: "deep" },
      ]),
    );
    plug.seams.onUserMessage!("Ask Robin about it");
    expect(plug.seams.teamSections!().dream).toContain("] Robin leads the launch (Robin)");
    expect(loadMemories(page.storage)[0]).toMatchObject({ importance: 5, decayFactor: 0.9 });
    expect(dreamSection(["Robin"])).toContain("] Robin leads the launch (Robin)");
    expect(loadMemories(page.storage)[0]).toMatchObject({ importance: 6, decayFactor: 1 });
  });

  it("an observation stored reaches the next send's system prompt and the team's observer context", async () => {
    expect(await buildSystemPrompt("What was I doing?")).not.toContain("## What you've observed recently");
    page.observations.add({ timestamp: Date.now() - 5 * 60_000, app: "Safari", url: "https://docs.example.org/notes", summary: "Reading the release notes", resolution: "480" });
    const section = "## What you've observed recently\n- 5m ago: Reading the release notes (docs.example.org)";
    expect(await buildSystemPrompt("What was I doing?")).toContain(section);
    expect(plug.seams.teamSections!().observation).toBe(section);
  });
});
