// @vitest-environment happy-dom
// One-choice groups by keyboard: the arrow keys, Home and End move and choose inside the group,
// and the group is a single stop of the Tab key. The header's modes (a radio group) and the
// Capabilities and cognitive panel tabs (tab lists) are driven as a keyboard user would.
import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { rovingTarget, tabStop } from "../../src/lib/roving";
import { ChatController } from "../../src/features/chat/pipeline/controller";
import { Header } from "../../src/features/chat/view/Header";
import { CapabilitiesView } from "../../src/features/capabilities";
import { CognitivePanel } from "../../src/features/dashboard/CognitivePanel";
import { createToolTable, MACOS_ONLY } from "../../src/features/tools";
import { mount, type Mounted } from "../support/render";
import { inShell, modelsAt, outsideShell, type Handed } from "../support/page-env";
import { createPageState } from "../../src/lib/pageState";
import { createSecrets } from "../../src/lib/secrets";
import { bareSeams, chatHanded } from "../support/chat-seams";
import { createCommandClient } from "../../src/lib/bridge";
import { createCommands } from "../../src/lib/commands";

const TOOLS = createToolTable(createCommands(createCommandClient(undefined))).tools;

describe("where a key moves", () => {
  const none = () => false;
  it.each<[string, string, number, number, "horizontal" | "vertical" | "both", (i: number) => boolean, number | null]>([
    ["right goes to the next", "ArrowRight", 0, 3, "both", none, 1],
    ["down goes to the next", "ArrowDown", 1, 3, "both", none, 2],
    ["next from the last wraps to the first", "ArrowRight", 2, 3, "both", none, 0],
    ["left from the first wraps to the last", "ArrowLeft", 0, 3, "both", none, 2],
    ["up goes to the previous", "ArrowUp", 2, 3, "both", none, 1],
    ["Home goes to the first", "Home", 2, 3, "both", none, 0],
    ["End goes to the last", "End", 0, 3, "both", none, 2],
    ["a disabled item is passed over", "ArrowRight", 0, 3, "both", (i) => i === 1, 2],
    ["Home passes over a disabled first", "Home", 2, 3, "both", (i) => i === 0, 1],
    ["End passes over a disabled last", "End", 0, 3, "both", (i) => i === 2, 1],
    ["a horizontal list ignores down", "ArrowDown", 0, 3, "horizontal", none, null],
    ["a vertical list ignores right", "ArrowRight", 0, 3, "vertical", none, null],
    ["other keys are not the group's", "a", 0, 3, "both", none, null],
    ["all disabled: nowhere to go", "ArrowRight", 0, 3, "both", (i) => i !== 0, 0],
  ])("%s", (_name, key, at, count, orientation, skip, expected) => {
    expect(rovingTarget(key, at, count, orientation, skip)).toBe(expected);
  });

  it("gives the one tab stop to the chosen item, else the first", () => {
    expect([0, 1, 2].map((i) => tabStop(i, 1))).toEqual([-1, 0, -1]);
    expect([0, 1, 2].map((i) => tabStop(i, -1))).toEqual([0, -1, -1]);
  });
});

let view: Mounted | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
});

const press = (element: Element, key: string) =>
  act(() => {
    element.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  });

function stops(group: Element): string[] {
  return Array.from(group.querySelectorAll<HTMLElement>('[role="radio"], [role="tab"]'))
    .filter((e) => e.tabIndex === 0)
    .map((e) => e.textContent ?? "");
}

describe("the header's modes", () => {
  function renderHeader({ client, storage }: Pick<Handed, "client" | "storage">): { controller: ChatController; group: () => HTMLElement; radio: (mode: string) => HTMLElement } {
    const controller = new ChatController({ buildSystemPrompt: async () => "", save: async () => undefined, models: modelsAt(), pageState: createPageState(11434), secrets: createSecrets(client, storage), seams: bareSeams(createSecrets(client, storage)), ...chatHanded({ client, storage }) });
    view = mount();
    const draw = () =>
      view!.root.render(<Header controller={controller} state={controller.snapshot()} narrow={false} onToggleSidebar={() => undefined} onPanel={() => undefined} />);
    act(draw);
    controller.subscribe(() => act(draw));
    const group = () => view!.host.querySelector<HTMLElement>('[role="radiogroup"][aria-label="Mode"]')!;
    const radio = (mode: string) => group().querySelector<HTMLElement>(`[data-mode="${mode}"]`)!;
    return { controller, group, radio };
  }

  describe("in a browser", () => {
    it("is one tab stop, on the chosen mode", () => {
      const { controller, group } = renderHeader(outsideShell());
      expect(stops(group())).toEqual(["Ask"]);
      act(() => controller.update({ mode: "autopilot" }));
      expect(stops(group())).toEqual(["Autopilot"]);
    });

    it("moves and chooses with the arrows, wrapping round, and with Home and End", () => {
      const { controller, radio } = renderHeader(outsideShell());
      radio("ask").focus();
      const steps: [string, string][] = [
        ["ArrowRight", "plan"],
        ["ArrowDown", "autopilot"],
        ["ArrowRight", "ask"],
        ["ArrowLeft", "autopilot"],
        ["ArrowUp", "plan"],
        ["Home", "ask"],
        ["End", "autopilot"],
      ];
      for (const [key, mode] of steps) {
        press(document.activeElement!, key);
        expect(controller.snapshot().mode, key).toBe(mode);
        expect(document.activeElement, key).toBe(radio(mode));
        expect(radio(mode).getAttribute("aria-checked"), key).toBe("true");
        expect(radio(mode).tabIndex, key).toBe(0);
      }
    });

    it("leaves other keys alone", () => {
      const { controller, radio } = renderHeader(outsideShell());
      radio("plan").focus();
      press(radio("plan"), "Enter");
      press(radio("plan"), "x");
      expect(controller.snapshot().mode).toBe("ask");
    });
  });

  describe("in the window", () => {
    it("takes Loop into the group: End chooses it, and the next arrow goes round to Ask", () => {
      const { controller, group, radio } = renderHeader(inShell());
      expect(group().querySelectorAll('[role="radio"]')).toHaveLength(4);
      radio("ask").focus();
      press(radio("ask"), "End");
      expect(controller.snapshot().mode).toBe("loop");
      expect(document.activeElement).toBe(radio("loop"));
      expect(stops(group())).toEqual(["Loop"]);
      press(radio("loop"), "ArrowRight");
      expect(controller.snapshot().mode).toBe("ask");
      expect(document.activeElement).toBe(radio("ask"));
    });
  });
});

describe("tab lists", () => {
  const tabs = () => Array.from(view!.host.querySelectorAll<HTMLElement>('[role="tab"]'));
  const selected = () => tabs().find((t) => t.getAttribute("aria-selected") === "true")?.textContent;

  it("Capabilities: the arrows switch between Presets and All Tools, Home and End go to the ends, up and down do nothing", () => {
    view = mount();
    act(() => view!.root.render(<CapabilitiesView tools={TOOLS} macOnly={MACOS_ONLY} onMac={true} onClose={() => undefined} onActivate={() => undefined} />));
    const list = view!.host.querySelector('[role="tablist"]')!;
    expect(stops(list)).toEqual(["Presets"]);
    tabs()[0].focus();

    press(tabs()[0], "ArrowRight");
    expect(selected()).toMatch(/^All Tools \(\d+\)$/);
    expect(document.activeElement).toBe(tabs()[1]);
    expect(stops(list)).toEqual([tabs()[1].textContent]);
    // The panel shown is the chosen tab's, and says so.
    const panel = view!.host.querySelector('[role="tabpanel"]')!;
    expect(panel.getAttribute("aria-labelledby")).toBe(tabs()[1].id);
    expect(tabs()[1].getAttribute("aria-controls")).toBe(panel.id);
    expect(panel.querySelector("[data-tool]")).not.toBeNull();

    press(tabs()[1], "ArrowRight");
    expect(selected()).toBe("Presets");
    press(tabs()[0], "ArrowLeft");
    expect(selected()).toMatch(/^All Tools/);
    press(tabs()[1], "Home");
    expect(selected()).toBe("Presets");
    press(tabs()[0], "End");
    expect(selected()).toMatch(/^All Tools/);
    press(tabs()[1], "ArrowDown");
    press(tabs()[1], "ArrowUp");
    expect(selected()).toMatch(/^All Tools/);
    expect(document.activeElement).toBe(tabs()[1]);
  });

  it("the cognitive panel: the arrows go through Development, Curiosity and Routines and round", () => {
    const reader = {
      read: () => ({ daysTracked: 0, patterns: [], trust: [], insights: [], reflectionsDone: 0, accuracy: 0.5, calibrationError: 0, gaps: [] }),
      resolveGap: () => undefined,
    };
    view = mount();
    act(() => view!.root.render(<CognitivePanel onClose={() => undefined} reader={reader} storage={outsideShell().storage} />));
    const list = view!.host.querySelector('[role="tablist"]')!;
    expect(stops(list)).toEqual(["Development"]);
    tabs()[0].focus();
    const seen: (string | null | undefined)[] = [];
    for (const key of ["ArrowRight", "ArrowRight", "ArrowRight", "End", "Home", "ArrowLeft"]) {
      press(document.activeElement!, key);
      seen.push(selected());
      expect(document.activeElement?.getAttribute("aria-selected"), key).toBe("true");
    }
    expect(seen).toEqual(["Curiosity", "Routines", "Development", "Routines", "Development", "Routines"]);
    expect(view!.host.querySelector('[role="tabpanel"]')?.getAttribute("aria-label")).toBe("Routines");
  });
});
