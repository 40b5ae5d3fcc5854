import { describe, expect, it, vi } from "vitest";
import { outsideShell } from "../support/page-env";
import { createModelRoles, ensureTier, isTierInstalled, tierOfModel, TIERS } from "../../src/lib/tiers";
import { STORAGE_KEYS } from "../../src/lib/storage";

describe("model tiers", () => {
  it.each([
    ["gemma4:e4b", "balanced"],
    ["gemma4:26b", "power"],
    ["gemma4:e2b", "nano"],
    ["claude-sonnet-4-6", null],
    ["qwen3:8b", null],
  ])("model %s is of tier %s", (model, tier) => {
    expect(tierOfModel(model)?.id ?? null).toBe(tier);
  });

  it.each([
    { tier: TIERS.cloud, installed: [], yes: true },
    { tier: TIERS.balanced, installed: [{ name: "gemma4:e4b" }], yes: true },
    { tier: TIERS.balanced, installed: [{ name: "gemma4:e4b:latest" }], yes: true },
    { tier: TIERS.balanced, installed: [{ name: "gemma4:e2b" }], yes: false },
    { tier: TIERS.power, installed: [], yes: false },
  ])("$tier.id installed with $installed: $yes", ({ tier, installed, yes }) => {
    expect(isTierInstalled(tier, installed)).toBe(yes);
  });

  it("a role override naming no tier is ignored", () => {
    const { storage, memory } = outsideShell();
    memory.setItem(STORAGE_KEYS.modelOverrides, JSON.stringify({ chat: "huge", observer: "power" }));
    const roles = createModelRoles(storage);
    expect(roles.tierForRole("chat").id).toBe("balanced");
    expect(roles.tierForRole("observer").id).toBe("power");
  });

  it("a missing tier is downloaded with its progress in percent; an installed one is not", async () => {
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    const pull = vi.fn(async (_name: string, report: (s: string, c?: number, t?: number) => void) => {
      report("pulling manifest");
      report("downloading", 25, 200);
      report("downloading", 200, 200);
      return true;
    });
    const progress = vi.fn();
    expect(await ensureTier(TIERS.power, progress, { list: async () => [{ name: "gemma4:e4b" }], pull })).toBe(true);
    expect(pull.mock.calls[0][0]).toBe("gemma4:26b");
    expect(progress.mock.calls).toEqual([
      ["pulling manifest", 0],
      ["downloading", 13],
      ["downloading", 100],
    ]);
    pull.mockClear();
    expect(await ensureTier(TIERS.balanced, progress, { list: async () => [{ name: "gemma4:e4b" }], pull })).toBe(true);
    expect(await ensureTier(TIERS.cloud, progress, { list: async () => [], pull })).toBe(true);
    expect(pull).not.toHaveBeenCalled();
    const failing = vi.fn(async () => Promise.reject(new Error("disk full")));
    expect(await ensureTier(TIERS.power, progress, { list: async () => [], pull: failing })).toBe(false);
  });
});
