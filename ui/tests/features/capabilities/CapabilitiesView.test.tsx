// @vitest-environment happy-dom
// The capabilities view: the tables it offers, its filters, the tool list by platform, and a
// preset handed to the chat through the start page's panel.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CapabilitiesView, listedTools, PILLARS, PRESET_CATEGORIES, PRESETS } from "../../../src/features/capabilities";
import { createToolTable, MACOS_ONLY } from "../../../src/features/tools";
import { capabilitiesPanel } from "../../../src/app/palettePlug";
import { mount, type Mounted } from "../../support/render";
import { createCommandClient } from "../../../src/lib/bridge";
import { createCommands } from "../../../src/lib/commands";

const TOOLS = createToolTable(createCommands(createCommandClient(undefined))).tools;
const CapabilitiesPanel = capabilitiesPanel(TOOLS, false);

describe("capabilities tables", () => {
  it("has 10 pillars, 13 categories and 37 presets, each preset in a listed category", () => {
    expect(PILLARS.map((p) => p.id)).toEqual(["morning", "focus", "communication", "social", "parent", "hustle", "brain", "night", "wellness", "vacation"]);
    expect(PRESET_CATEGORIES).toHaveLength(13);
    expect(PRESETS).toHaveLength(37);
    expect(new Set(PRESETS.map((p) => p.id)).size).toBe(37);
    const categories = new Set(PRESET_CATEGORIES.map((c) => c.id));
    for (const preset of PRESETS) expect(categories.has(preset.category), preset.id).toBe(true);
  });

  it.each([
    ["on a Mac", true, 65],
    ["elsewhere", false, 59],
  ])("lists the registry's tools %s: %i, in its order", (_, onMac, n) => {
    const shown = listedTools(TOOLS, MACOS_ONLY, onMac);
    expect(shown).toHaveLength(n);
    const order = TOOLS.map((t) => t.name).filter((name) => shown.some((t) => t.name === name));
    expect(shown.map((t) => t.name)).toEqual(order);
    if (!onMac) for (const name of ["send_imessage", "read_imessages", "applescript", "calendar_today", "calendar_create", "reminders_today"]) {
      expect(shown.some((t) => t.name === name), name).toBe(false);
    }
  });
});

describe("capabilities view", () => {
  let view: Mounted;

  beforeEach(() => {
    view = mount();
  });
  afterEach(() => {
    view.unmount();
  });

  const button = (name: RegExp | string) =>
    Array.from(view.host.querySelectorAll<HTMLButtonElement>("button")).find((b) =>
      typeof name === "string" ? b.textContent === name : name.test(b.textContent ?? ""),
    )!;
  const cards = () => Array.from(view.host.querySelectorAll(".capabilities-card")).map((c) => c.getAttribute("data-preset"));
  const click = (b: HTMLElement) => act(() => b.click());

  function render(onMac = true) {
    const onClose = vi.fn();
    const onActivate = vi.fn();
    act(() => view.root.render(<CapabilitiesView tools={TOOLS} macOnly={MACOS_ONLY} onMac={onMac} onClose={onClose} onActivate={onActivate} />));
    return { onClose, onActivate };
  }

  it("opens on the presets with all 37; a category filters and pressing it again, or All, shows all", () => {
    render();
    expect(view.host.querySelector("h2")?.textContent).toBe("What can Quor do?");
    expect(Array.from(view.host.querySelectorAll('[role="tab"]')).map((t) => t.textContent)).toEqual(["Presets", "All Tools (65)"]);
    expect(cards()).toHaveLength(37);
    click(button(/Family$/));
    expect(cards()).toEqual(["fridge-chain", "shopping-list", "bedtime-story"]);
    expect(button(/Family$/).getAttribute("aria-pressed")).toBe("true");
    click(button(/Family$/));
    expect(cards()).toHaveLength(37);
    expect(button("All").getAttribute("aria-pressed")).toBe("true");
    click(button(/Developer$/));
    expect(cards()).toEqual(["dev-status", "kill-port"]);
    click(button("All"));
    expect(cards()).toHaveLength(37);
    expect(view.host.querySelector(".capabilities-footer")?.textContent).toBe(
      'You can also just ask Quor in natural language — "send a message to Mom", "play some jazz", "keep my Mac awake"',
    );
  });

  it("the tools tab lists each tool's name and description; off a Mac without the macOS-only ones", () => {
    render(false);
    click(button("All Tools (59)"));
    const rows = Array.from(view.host.querySelectorAll(".capabilities-tools li"));
    expect(rows).toHaveLength(59);
    const shell = TOOLS.find((t) => t.name === "shell")!;
    const row = view.host.querySelector('[data-tool="shell"]')!;
    expect([row.querySelector("code")?.textContent, row.querySelector("span")?.textContent]).toEqual(["shell", shell.description]);
    expect(view.host.querySelector('[data-tool="send_imessage"]')).toBeNull();
  });

  it("a preset goes to the chat as written, 50 ms later, and the view closes", () => {
    const onClose = vi.fn();
    const sendText = vi.fn();
    act(() => view.root.render(<CapabilitiesPanel tab={null} onClose={onClose} sendText={sendText} />));
    click(button(/Pomodoro/));
    expect(sendText.mock.calls).toEqual([
      ["Start a Pomodoro: set a 25-minute work timer. When it's done, I should take a 5-minute break. Notify me at the end.", 50],
    ]);
    expect(onClose).toHaveBeenCalledOnce();
    click(button("✕"));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
