// What the conversation view works out before drawing: the tiers and the model menu, the mode
// line, the loop queue markers, the palette's actions and the presence look.
import { describe, expect, it, vi } from "vitest";
import { createModelRoles, tierForMode } from "../../../../src/lib/tiers";
import { chatTierChoices, type Choice, featureModels, loopMarker, modelStatus, modeSubtitle, otherModels } from "../../../../src/features/chat/view/modelMenu";
import { runPaletteAction } from "../../../../src/features/chat/panels/paletteActions";
import { presenceVariables } from "../../../../src/features/chat/view/presence";
import type { LoopTaskRow } from "../../../../src/features/chat/pipeline/controller";
import { outsideShell } from "../../../support/page-env";

const task = (status: string, step = 0, max = 50): LoopTaskRow => ({
  id: status + step,
  goal: "g",
  status,
  priority: 5,
  step_count: step,
  max_steps: max,
  created_at: "",
});

describe("tiers", () => {
  it("gives each role its override, else its default, and ignores overrides naming no tier", () => {
    const { storage, memory } = outsideShell();
    const roles = createModelRoles(storage);
    expect(roles.tierForRole("chat").id).toBe("balanced");
    expect(roles.tierForRole("tools").id).toBe("fast");
    roles.setRoleOverride("chat", "power");
    roles.setRoleOverride("observer", "balanced");
    expect(roles.tierForRole("chat").model).toBe("gemma4:26b");
    expect(JSON.parse(memory.getItem("quor_model_overrides")!)).toEqual({ chat: "power", observer: "balanced" });
    memory.setItem("quor_model_overrides", JSON.stringify({ chat: "giant", tools: 3 }));
    expect(roles.tierForRole("chat").id).toBe("balanced");
    expect(roles.tierForRole("tools").id).toBe("fast");
    memory.setItem("quor_model_overrides", "[1,2]");
    expect(roles.tierForRole("observer").id).toBe("nano");
  });

  it.each([
    ["ask", "balanced"],
    ["plan", "power"],
    ["autopilot", "balanced"],
    ["loop", "balanced"],
    ["dream", "balanced"],
  ])("mode %s uses the %s tier", (mode, tier) => {
    expect(tierForMode(mode).id).toBe(tier);
  });
});

describe("model menu", () => {
  const choice: Choice = { mode: "ask", chosenTier: null, customModel: null };

  it("labels the status by server, model state and choice, in that order", () => {
    expect(modelStatus({ serverOnline: false, localModel: "failed" }, { ...choice, customModel: "x" })).toEqual({ dot: "red", label: "Ollama offline" });
    expect(modelStatus({ serverOnline: true, localModel: "failed" }, choice)).toEqual({ dot: "amber", label: "Model unavailable" });
    expect(modelStatus({ serverOnline: true, localModel: null }, { ...choice, customModel: "qwen3:8b", chosenTier: "power" }).label).toBe("qwen3:8b");
    expect(modelStatus({ serverOnline: true, localModel: "working" }, { ...choice, chosenTier: "fast" }).label).toBe("Gemma 4 Nano");
    expect(modelStatus({ serverOnline: true, localModel: null }, { ...choice, mode: "plan" })).toEqual({ dot: "green", label: "Gemma 4 Pro" });
  });

  it("blocks the power tier below 16 GB but not while the RAM is unknown", () => {
    const on8 = chatTierChoices(choice, 8).find((t) => t.id === "power")!;
    expect(on8).toMatchObject({ disabled: true, note: "needs 16 GB", tooltip: "Requires 16 GB RAM (you have 8 GB)" });
    expect(chatTierChoices(choice, 0).find((t) => t.id === "power")!.disabled).toBe(false);
    expect(chatTierChoices(choice, 16).find((t) => t.id === "power")!.disabled).toBe(false);
  });

  it("highlights the chosen tier, else the mode's, and none for a custom model", () => {
    const current = (c: Choice) =>
      chatTierChoices(c, 32).filter((t) => t.current).map((t) => t.id);
    expect(current(choice)).toEqual(["balanced"]);
    expect(current({ ...choice, mode: "plan" })).toEqual(["power"]);
    expect(current({ ...choice, mode: "plan", chosenTier: "fast" })).toEqual(["fast"]);
    expect(current({ ...choice, customModel: "mistral:7b" })).toEqual([]);
  });

  it("lists the feature roles' tiers and the installed models outside the default family", () => {
    const roles = createModelRoles(outsideShell().storage);
    roles.setRoleOverride("tools", "power");
    expect(featureModels(roles)).toEqual([
      { label: "Observer", displayName: "Gemma 4 Nano" },
      { label: "Auto-reply", displayName: "Gemma 4 Nano" },
      { label: "Tools", displayName: "Gemma 4 Pro" },
    ]);
    expect(otherModels([{ name: "gemma4:e4b" }, { name: "qwen3:8b" }, { name: "gemma3:1b" }])).toEqual(["qwen3:8b", "gemma3:1b"]);
  });

  it("writes the mode line and the loop markers", () => {
    expect(modeSubtitle("ask", [])).toBe("Gemma 4 (4.5B)");
    expect(modeSubtitle("plan", [])).toBe("Gemma 4 Pro (26B MoE)");
    expect(modeSubtitle("loop", [task("running", 3), task("queued"), task("queued"), task("done")])).toBe("Loop — 1 running, 2 queued");
    expect([task("running", 3, 20), task("done"), task("failed"), task("queued"), task("paused")].map(loopMarker)).toEqual([
      "[3/20]",
      "✓",
      "✗",
      "·",
      "·",
    ]);
  });
});

describe("palette actions", () => {
  const targets = () => ({ openPalette: vi.fn(), newConversation: vi.fn(), openPanel: vi.fn(), fillInput: vi.fn() });

  it.each([
    ["settings", ["settings"]],
    ["cloud-config", ["settings", "connection"]],
    ["messages-settings", ["settings", "messaging"]],
    ["voice-settings", ["settings", "voice"]],
    ["tool-permissions", ["settings", "permissions"]],
    ["remote-settings", ["settings", "remote"]],
    ["channel-settings", ["settings", "channels"]],
    ["background-tasks", ["background"]],
    ["capabilities", ["capabilities"]],
    ["improvement", ["improvement"]],
    ["dating", ["dating"]],
  ])("%s opens %j", (id, args) => {
    const t = targets();
    expect(runPaletteAction(id, t)).toBe(true);
    expect(t.openPanel).toHaveBeenCalledWith(...args);
  });

  it("fills the input for text actions, and ignores unknown ids", () => {
    const t = targets();
    runPaletteAction("edit-code", t);
    runPaletteAction("memory", t);
    expect(t.fillInput.mock.calls).toEqual([["Edit my code: "], ["What do you remember about me?"]]);
    runPaletteAction("new-chat", t);
    runPaletteAction("open-palette", t);
    expect(t.newConversation).toHaveBeenCalledOnce();
    expect(t.openPalette).toHaveBeenCalledOnce();
    expect(runPaletteAction("toString", t)).toBe(false);
    expect(runPaletteAction("format-disk", t)).toBe(false);
  });
});

describe("presence look", () => {
  it("keeps the defaults and overrides only what a state names", () => {
    expect(presenceVariables("idle")).toEqual({
      "--quor-hue": "186",
      "--quor-sat": "91%",
      "--quor-lit": "55%",
      "--quor-pulse-speed": "3s",
      "--quor-glow": "0.25",
      "--quor-particle-speed": "6s",
      "--quor-dot-scale": "1",
    });
    expect(presenceVariables("focused")).toMatchObject({ "--quor-hue": "230", "--quor-sat": "70%", "--quor-pulse-speed": "5s", "--quor-particle-speed": "6s" });
    expect(presenceVariables("excited")["--quor-dot-scale"]).toBe("1.3");
  });
});
