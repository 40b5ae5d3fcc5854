// @vitest-environment happy-dom
// The observer's indicator in the header and its toasts, drawn against the fake bridge.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  createObserverApi,
  createObserverSwitch,
  createToasts,
  ObserverIndicator,
  Toasts as Stack,
  type ObserverSwitch,
  type ToastStack,
  type ToastType,
} from "../../../src/features/observer";
import { inShell } from "../../support/page-env";
import { createObservations, type Observations } from "../../../src/lib/observations";
import { createStorage } from "../../../src/lib/storage";
import { MemoryStorage } from "../../support/memory-storage";

// The test page's own storage; new for each test.
let memory: MemoryStorage;
import type { FakeBridge } from "../../support/fake-bridge.js";
import { mount, setValue, type Mounted } from "../../support/render";

// The page's observations, new for each test.
let seen: Observations;

// The observer's switch over a client of a fake shell, new for each test.
let observer: ObserverSwitch;

let view: Mounted;
let bridge: FakeBridge;
const status = (enabled: boolean, battery_saver = false, glance_interval_secs = 45) => ({
  enabled,
  last_app: "",
  glance_interval_secs,
  user_interval_secs: glance_interval_secs,
  consecutive_same_app: 0,
  battery_saver,
  observations_this_hour: 0,
  hour_started: 0,
});

// One toast stack for each test.
let toasts: ToastStack;
const raiseToast = (message: string, type?: ToastType) => toasts.raise(message, type);
const Toasts = () => <Stack toasts={toasts} />;

beforeEach(() => {
  vi.useFakeTimers();
  memory = new MemoryStorage();
  seen = createObservations(createStorage(memory));
  toasts = createToasts(() => undefined);
  const handed = inShell({
    answers: { observer_status: status(true), observer_configure: "Configured", observer_stop: "Observer stopped", observer_start: "Observer started" },
  });
  bridge = handed.bridge;
  observer = createObserverSwitch(createObserverApi(handed.client), handed.storage);
  view = mount();
});
afterEach(() => {
  view.unmount();
  vi.useRealTimers();
});

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
const button = (label: string) =>
  Array.from(view.host.querySelectorAll<HTMLButtonElement>("button")).find((b) => b.textContent === label || b.getAttribute("aria-label") === label)!;

async function open() {
  act(() => view.root.render(<ObserverIndicator observations={seen} observer={observer} />));
  await settle();
  act(() => view.host.querySelector<HTMLButtonElement>(".observer-button")!.click());
}

describe("observer indicator", () => {
  it("reads the status on mount and every 5 s", async () => {
    act(() => view.root.render(<ObserverIndicator observations={seen} observer={observer} />));
    await settle();
    expect(bridge.callsOf("observer_status")).toHaveLength(1);
    expect(view.host.querySelector(".observer-button")!.getAttribute("title")).toBe("Quor is observing");
    bridge.answer("observer_status", status(false));
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(bridge.callsOf("observer_status")).toHaveLength(2);
    expect(view.host.querySelector(".observer-button")!.getAttribute("title")).toBe("Observer paused");
  });

  it("shows the interval and the session's count, and the slider at 15 configures the interval only", async () => {
    await open();
    const panel = view.host.querySelector('[role="dialog"]')!;
    expect(panel.querySelector("strong")!.textContent).toBe("Observing");
    expect(panel.textContent).toContain("Glancing every 45s | 0 observations this session");
    expect(panel.textContent).toContain("Waiting for first observation...");
    const slider = panel.querySelector<HTMLInputElement>('input[type="range"]')!;
    expect([slider.min, slider.max, slider.step]).toEqual(["15", "120", "5"]);
    act(() => {
      setValue(slider, "15");
    });
    await settle();
    expect(bridge.callsOf("observer_configure").map((c) => c.args)).toEqual([{ interval: 15, enabled: null }]);
    expect(panel.textContent).toContain("Glancing every 15s");

    // Described by the stand-in the server had for the nano tier's model.
    act(() => seen.add({ timestamp: 1, app: "Safari", summary: "<b>Reading</b> the news", resolution: "480", model: "gemma4:e4b" }));
    expect(panel.textContent).toContain("1 observation this session");
    expect(panel.querySelector("section small")!.textContent).toBe("Analyzed locally by Gemma 4");
    const item = panel.querySelector("li")!;
    expect(item.textContent).toBe("Safari — <b>Reading</b> the news");
    expect(item.querySelector("b")).toBeNull();
    act(() => seen.add({ timestamp: 2, app: "Mail", summary: "Writing a reply", resolution: "480", model: "gemma4:e2b" }));
    expect(panel.textContent).toContain("2 observations this session");
    expect(panel.querySelector("section small")!.textContent).toBe("Analyzed locally by Gemma 4 Nano");
  });

  it("claims no model for observations read back from the store, which do not say", async () => {
    seen.replace([{ timestamp: 1, app: "Safari", summary: "Reading the news", resolution: "480" }]);
    await open();
    const panel = view.host.querySelector('[role="dialog"]')!;
    expect(panel.querySelector("li")!.textContent).toBe("Safari — Reading the news");
    expect(panel.textContent).not.toContain("Analyzed locally by");
  });

  it.each([
    [status(true, true), "Battery Saver", "Pause", "observer_stop"],
    [status(false), "Paused", "Start", "observer_start"],
  ])("reads its heading from the status and switches with its button", async (answer, heading, label, command) => {
    bridge.answer("observer_status", answer);
    await open();
    expect(view.host.querySelector('[role="dialog"] strong')!.textContent).toBe(heading);
    act(() => button(label).click());
    await settle();
    expect(bridge.callsOf(command)).toHaveLength(1);
  });

  it("closes its panel on Escape", async () => {
    await open();
    act(() => {
      view.host.querySelector('[role="dialog"]')!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    expect(view.host.querySelector('[role="dialog"]')).toBeNull();
  });
});

describe("toasts", () => {
  it("show the five newest as text, suggestions as Quor's and the rest as learned", async () => {
    act(() => view.root.render(<Toasts />));
    act(() => {
      raiseToast("<i>Stretch</i>", "suggestion");
      raiseToast("You prefer tabs", "preference");
    });
    const texts = () => Array.from(view.host.querySelectorAll(".observer-toast .text")).map((e) => e.textContent);
    expect(texts()).toEqual(["Quor: <i>Stretch</i>", "Learned: You prefer tabs"]);
    expect(view.host.querySelector("i")).toBeNull();
    act(() => {
      for (let n = 1; n <= 4; n++) raiseToast("m" + n);
    });
    expect(texts()).toEqual(["Learned: You prefer tabs", "Learned: m1", "Learned: m2", "Learned: m3", "Learned: m4"]);
    // The learned ones go after 3 s and their exit animation; the suggestion stays for 8 s.
    await act(() => vi.advanceTimersByTimeAsync(3300));
    expect(texts()).toEqual(["Quor: <i>Stretch</i>"]);
    act(() => button("Close").click());
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(texts()).toEqual([]);
  });
});
