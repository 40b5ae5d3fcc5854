// The cognitive core on a fixed clock and time zone: mood inputs from tool outcomes and messages,
// the learnt daily rhythm, tool habits and trust, knowledge gaps, and state that cannot be read.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "../../support/memory-storage";
import { createStorage } from "../../../src/lib/storage";
import type { CognitiveEventType } from "../../../src/features/cognitive/bus";
import { cognitiveContext as contextOf } from "../../../src/features/cognitive/context";
import { createCognitiveCore, type CognitiveCore, type CoreSources } from "../../../src/features/cognitive/core";
import { phaseOf } from "../../../src/features/cognitive/circadian";

process.env.TZ = "Europe/Berlin";

let storage: MemoryStorage;
// One core for each test, reached through the names its parts had; its known names may change.
let core: CognitiveCore;
let known: CoreSources["knownEntities"] = () => [];
const initCognitiveCore = () => core.init();
const readCore = () => core.read();
const reportToolOutcome = (tool: string, success: boolean, ms: number) => core.reportToolOutcome(tool, success, ms);
const reportUserMessage = (text: string) => core.reportUserMessage(text);
const resolveGap = (entity: string) => core.resolveGap(entity);
const cognitiveContext = () => contextOf(core);
const emit = (type: CognitiveEventType, data: Record<string, unknown>) => core.bus.emit(type, data);
const on: CognitiveCore["bus"]["on"] = (type, listener) => core.bus.on(type, listener);
const circadian = () => core.systems.circadian.circadian();
const curiosity = () => core.systems.curiosity.curiosity();
const habits = () => core.systems.habits.habits();
const valence = () => core.systems.valence.valence();
const initValence = () => core.systems.valence.initValence();
const shiftValence = (trigger: string, p: number, a: number) => core.systems.valence.shiftValence(trigger, p, a);
let logs: ReturnType<typeof vi.spyOn>;
let warns: ReturnType<typeof vi.spyOn>;

function start(at: string) {
  vi.setSystemTime(new Date(at));
  initCognitiveCore();
}

beforeEach(() => {
  vi.useFakeTimers();
  storage = new MemoryStorage();
  known = () => [];
  core = createCognitiveCore({ knownEntities: () => known(), generate: () => Promise.reject(new Error("No model")), storage: createStorage(storage) });
  logs = vi.spyOn(console, "log").mockImplementation(() => undefined);
  warns = vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

afterEach(() => {
  vi.useRealTimers();
  logs.mockRestore();
  warns.mockRestore();
});

describe("valence", () => {
  it("three failed tool outcomes give the inputs -0.2, -0.4, -0.6; a success resets the count", () => {
    start("2026-12-16T10:00:00+01:00");
    for (let i = 0; i < 3; i++) reportToolOutcome("shell", false, 10);
    const failures = valence().events.filter((e) => e.trigger === "tool_failure").map((e) => e.polarity).reverse();
    expect(failures.map((p) => Number(p.toFixed(10)))).toEqual([-0.2, -0.4, -0.6]);
    expect(valence().consecutiveFailures).toBe(3);
    reportToolOutcome("shell", true, 10);
    expect(valence().consecutiveFailures).toBe(0);
    expect(valence().events[0]).toMatchObject({ trigger: "tool_success", polarity: 0.2, arousal: -0.1 });
    reportToolOutcome("shell", false, 10);
    expect(valence().events[0].polarity).toBeCloseTo(-0.2);
    // The stored record follows every change.
    expect(JSON.parse(storage.getItem("quor_valence")!).consecutiveFailures).toBe(1);
  });

  it("a shift after more than five quiet minutes fades by 0.9; at exactly five it does not", () => {
    start("2026-12-16T10:00:00+01:00");
    shiftValence("a", 1, 1);
    expect(valence().current.polarity).toBeCloseTo(0.3);
    vi.advanceTimersByTime(300_000);
    shiftValence("b", 1, 1);
    expect(valence().current.polarity).toBeCloseTo(0.7 * 0.3 + 0.3);
    vi.advanceTimersByTime(300_001);
    shiftValence("c", 1, 1);
    expect(valence().current.polarity).toBeCloseTo((0.7 * 0.51 + 0.3) * 0.9);
    expect(valence().current.arousal).toBeCloseTo((0.7 * 0.51 + 0.3) * 0.9);
  });

  it("messages: praise, complaints and shouting shift the mood", () => {
    start("2026-12-16T10:00:00+01:00");
    const triggers = (text: string) => {
      const before = valence().events.length;
      reportUserMessage(text);
      return valence()
        .events.slice(0, valence().events.length - before)
        .map((e) => e.trigger)
        .reverse();
    };
    expect(triggers("thanks, that was perfect")).toEqual(["positive_feedback"]);
    expect(triggers("this is broken")).toEqual(["negative_feedback"]);
    expect(triggers("FIX IT now!!")).toEqual(["urgency_signal"]);
    expect(triggers("nothing notable here")).toEqual([]);
  });

  it("three failures make the prompt's hints say the user may be frustrated", () => {
    expect(cognitiveContext()).toBe("");
    start("2026-12-16T10:00:00+01:00");
    for (let i = 0; i < 3; i++) reportToolOutcome("shell", false, 10);
    const text = cognitiveContext();
    expect(text.startsWith("\n## Cognitive Awareness\nBe productive and focused. The user is in work mode.")).toBe(true);
    expect(text).toContain("The user may be slightly frustrated. Be clear and helpful. Avoid long explanations.");
    expect(text).toContain("Express uncertainty clearly. Offer alternative approaches when not confident.");
  });
});

describe("circadian", () => {
  it("20 messages between 09:00 and 09:59 recompute the rhythm at 20, 30 and 40 activity events", () => {
    start("2026-12-16T09:00:00+01:00");
    const recomputedAt: number[] = [];
    for (let i = 1; i <= 20; i++) {
      vi.setSystemTime(new Date(`2026-12-16T09:${String(i * 2).padStart(2, "0")}:00+01:00`));
      const before = logs.mock.calls.filter((c) => String(c[0]).startsWith("[Quor Circadian] Rhythm updated")).length;
      reportUserMessage("hello there");
      const after = logs.mock.calls.filter((c) => String(c[0]).startsWith("[Quor Circadian] Rhythm updated")).length;
      if (after > before) recomputedAt.push(circadian().interactionsByHour.reduce((a, b) => a + b, 0));
    }
    expect(recomputedAt).toEqual([20, 30, 40]);
    expect(circadian().interactionsByHour[9]).toBe(40);
    expect(circadian()).toMatchObject({ wakeHour: 9, peakHour: 9, windDownHour: 16, sleepHour: 23, daysTracked: 2 });
  });

  it.each([
    [0, "deep_night"],
    [6, "deep_night"],
    [7, "dawn"],
    [8, "dawn"],
    [9, "morning"],
    [11, "morning"],
    [12, "midday"],
    [13, "midday"],
    [14, "afternoon"],
    [17, "afternoon"],
    [18, "evening"],
    [22, "evening"],
    [23, "night"],
  ])("at the default hours, %i h is %s", (hour, phase) => {
    expect(phaseOf(hour, { wakeHour: 7, windDownHour: 18, sleepHour: 23 })).toBe(phase);
  });
});

describe("habits and trust", () => {
  it("read_file, shell, read_file, shell make read_file→shell with count 3", () => {
    start("2026-12-16T10:00:00+01:00");
    for (const tool of ["read_file", "shell", "read_file", "shell"]) reportToolOutcome(tool, true, 5);
    expect(habits().patterns.map((p) => [p.id, p.occurrenceCount, p.status])).toEqual([["read_file→shell", 3, "emerging"]]);
  });

  it.each([
    [1, 0.2, "ask"],
    [2, 0.4, "suggest"],
    [5, 1, "suggest"],
    [10, 1, "auto"],
  ])("after %i successes the trust score is %f and the policy %s", (n, score, policy) => {
    start("2026-12-16T10:00:00+01:00");
    for (let i = 0; i < n; i++) reportToolOutcome("weather", true, 5);
    expect(readCore().trust[0]).toMatchObject({ toolName: "weather", approvalCount: n, policy });
    expect(readCore().trust[0].trustScore).toBeCloseTo(score);
  });
});

describe("curiosity", () => {
  it('"I met Robin at Project Falcon." with no known entities opens robin, project, falcon and project falcon', () => {
    start("2026-12-16T10:00:00+01:00");
    reportUserMessage("I met Robin at Project Falcon.");
    expect(curiosity().gaps.map((g) => g.entity)).toEqual(["robin", "project", "falcon", "project falcon"]);
    expect(curiosity().gaps[0]).toMatchObject({ mentionCount: 1, contexts: ["I met Robin at Project Falcon."], resolved: false });
    reportUserMessage("Then Robin called again."); // a sentence's first word is not a name
    expect(readCore().openGaps[0]).toMatchObject({ entity: "robin", mentionCount: 2 });
    resolveGap("ROBIN");
    expect(readCore().openGaps.map((g) => g.entity)).not.toContain("robin");
  });

  it("a name the dream memory knows is no gap", () => {
    known = () => ["Robin"];
    start("2026-12-16T10:00:00+01:00");
    reportUserMessage("I met Robin today.");
    expect(curiosity().gaps).toEqual([]);
  });
});

describe("core", () => {
  it("stored state that cannot be read starts from the defaults and says so", () => {
    storage.setItem("quor_valence", "{not json");
    storage.setItem("quor_habits", JSON.stringify({ patterns: "nonsense", recentActions: [] }));
    start("2026-12-16T10:00:00+01:00");
    expect(valence().current).toEqual({ polarity: 0, arousal: 0 });
    expect(warns.mock.calls.map((c) => c[0])).toContain("[Quor Valence] Stored state unreadable, starting from defaults");
    expect(habits().patterns).toEqual([]);
    initValence();
    expect(logs.mock.calls.map((c) => c[0])).toContain("[Quor Valence] Initialized | Polarity: 0.00");
  });

  it("starts once, logs every system, and reports nothing before it started", () => {
    reportUserMessage("I met Robin.");
    expect(curiosity().gaps).toEqual([]);
    start("2026-12-16T10:00:00+01:00");
    initCognitiveCore();
    expect(logs.mock.calls.filter((c) => c[0] === "[Quor CognitiveCore] All 8 systems initialized")).toHaveLength(1);
  });

  it("the bus calls a type's listeners, then the catch-all ones, past a listener that throws", () => {
    const heard: string[] = [];
    on("*", () => heard.push("all"));
    on("trust_change", () => {
      throw new Error("bad listener");
    });
    on("trust_change", () => heard.push("typed"));
    emit("trust_change", {});
    expect(heard).toEqual(["typed", "all"]);
  });
});
