// A system that fails to start is left out; the core and its other systems still run.
import { afterEach, describe, expect, it, vi } from "vitest";
import { browserPage } from "./support/page";
import { initCognitiveCore, readCore, reportToolOutcome, reportUserMessage, resetCognitiveCore } from "../src/features/cognitive/core";
import { resetBus } from "../src/features/cognitive/bus";

process.env.TZ = "Europe/Berlin";

vi.mock("../src/features/cognitive/habits", async (original) => {
  const real = await original<typeof import("../src/features/cognitive/habits")>();
  return {
    ...real,
    initHabits: () => {
      throw new Error("habits storage broken");
    },
    habitsToolOutcome: () => {
      throw new Error("must not run: the system did not start");
    },
  };
});

afterEach(() => vi.restoreAllMocks());

describe("isolation", () => {
  it("logs the failed system, skips it, and the others keep working", () => {
    browserPage();
    resetBus();
    resetCognitiveCore();
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    initCognitiveCore();
    expect(errors.mock.calls[0][0]).toBe("[Quor CognitiveCore] Habits failed to init:");
    reportToolOutcome("shell", true, 3);
    expect(readCore().accuracy).toBe(1);
    reportUserMessage("I saw Robin today.");
    expect(readCore().openGaps.map((g) => g.entity)).toEqual(["robin"]);
  });
});
