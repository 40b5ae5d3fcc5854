// A system that fails to start is left out; the core and its other systems still run.
import { afterEach, describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "../../support/memory-storage";
import { createStorage } from "../../../src/lib/storage";
import { createCognitiveCore } from "../../../src/features/cognitive/core";

process.env.TZ = "Europe/Berlin";

vi.mock("../../../src/features/cognitive/habits", async (original) => {
  const real = await original<typeof import("../../../src/features/cognitive/habits")>();
  return {
    ...real,
    createHabits: (...args: Parameters<typeof real.createHabits>) => ({
      ...real.createHabits(...args),
      initHabits: () => {
        throw new Error("habits storage broken");
      },
      habitsToolOutcome: () => {
        throw new Error("must not run: the system did not start");
      },
    }),
  };
});

afterEach(() => vi.restoreAllMocks());

describe("isolation", () => {
  it("logs the failed system, skips it, and the others keep working", () => {
    const core = createCognitiveCore({ knownEntities: () => [], generate: () => Promise.reject(new Error("No model")), storage: createStorage(new MemoryStorage()) });
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    core.init();
    expect(errors.mock.calls[0][0]).toBe("[Quor CognitiveCore] Habits failed to init:");
    core.reportToolOutcome("shell", true, 3);
    expect(core.read().accuracy).toBe(1);
    core.reportUserMessage("I saw Robin today.");
    expect(core.read().openGaps.map((g) => g.entity)).toEqual(["robin"]);
  });
});
