// @vitest-environment happy-dom
// The background-task sheet: schedules in words, relative times, the editor's actions and its
// Save, and what the sheet asks of the backend (peeking never takes the results).
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeBridge } from "../../support/fake-bridge.js";
import { inShell, outsideShell } from "../../support/page-env";
import { BackgroundScreen, buildAction, canAddAction, canSave, createBackgroundMemory, onceAt, relativeTime, scheduleWords, type BackgroundMemory } from "../../../src/features/background";
import { createPageState, type PageStateStore } from "../../../src/lib/pageState";
import type { BackgroundTask, TaskResult } from "../../../src/lib/commandTypes";
import { createBackgroundApi, type BackgroundApi } from "../../../src/features/background";
import { mount, setValue, type Mounted } from "../../support/render";

// The sheet's commands, through a client of a fake shell in each test.
let api: BackgroundApi;

describe("schedule in words", () => {
  it.each([
    [{ type: "interval", minutes: 45 }, "Every 45 min"],
    [{ type: "interval", minutes: 60 }, "Every hour"],
    [{ type: "interval", minutes: 90 }, "Every 1.5 hours"],
    [{ type: "interval", minutes: 120 }, "Every 2.0 hours"],
    [{ type: "daily", hour: 0, minute: 5 }, "Daily at 12:05 AM"],
    [{ type: "daily", hour: 12, minute: 0 }, "Daily at 12:00 PM"],
    [{ type: "daily", hour: 9, minute: 0 }, "Daily at 9:00 AM"],
    [{ type: "daily", hour: 23, minute: 59 }, "Daily at 11:59 PM"],
  ] as const)("%o reads %s", (schedule, words) => {
    expect(scheduleWords(schedule)).toBe(words);
  });

  it("a once task names its moment in the local format", () => {
    const at = "2026-12-16T10:00:00Z";
    expect(scheduleWords({ type: "once", at })).toBe("Once at " + new Date(at).toLocaleString());
  });
});

describe("relative time", () => {
  const now = Date.parse("2026-12-16T12:00:00Z");
  it.each([
    ["2026-12-16T11:59:30Z", "just now"],
    ["2026-12-16T11:58:59Z", "1m ago"],
    ["2026-12-16T11:00:01Z", "59m ago"],
    ["2026-12-16T11:00:00Z", "1h ago"],
    ["2026-12-15T12:00:01Z", "23h ago"],
    ["2026-12-13T11:00:00Z", "3d ago"],
  ])("%s is %s", (at, text) => {
    expect(relativeTime(at, now)).toBe(text);
  });
});

describe("editor actions", () => {
  const draft = { kind: "check_url" as const, value: "", url: "", expectStatus: 200 };
  it("a URL check with an empty URL field takes the value field", () => {
    expect(buildAction({ ...draft, value: "https://a.example", expectStatus: 503 })).toEqual({ type: "check_url", url: "https://a.example", expect_status: 503 });
    expect(buildAction({ ...draft, value: "v", url: "https://u.example" })).toEqual({ type: "check_url", url: "https://u.example", expect_status: 200 });
  });

  it.each([
    ["run_command", "ls", { type: "run_command", command: "ls" }],
    ["read_file", "~/a", { type: "read_file", path: "~/a" }],
    ["git_status", "", { type: "git_status", repo_path: "." }],
    ["ask_ai", "sum up", { type: "ask_ai", prompt: "sum up" }],
    ["custom", "tool_x", { type: "custom", tool: "tool_x", args: {} }],
  ] as const)("%s builds %o", (kind, value, action) => {
    expect(buildAction({ kind, value, url: "", expectStatus: 200 })).toEqual(action);
  });

  it("Add needs the field the kind needs; Save needs a name that is not blank and an action", () => {
    expect(canAddAction({ kind: "run_command", value: "  ", url: "", expectStatus: 200 })).toBe(false);
    expect(canAddAction({ ...draft, value: "x" })).toBe(true);
    expect(canAddAction(draft)).toBe(false);
    const one = [{ type: "git_status" as const, repo_path: "." }];
    expect(canSave("   ", one, false)).toBe(false);
    expect(canSave("Watch", [], false)).toBe(false);
    expect(canSave("Watch", one, true)).toBe(false);
    expect(canSave("Watch", one, false)).toBe(true);
  });

  it("a once task without a chosen moment is due now", () => {
    const now = new Date("2026-12-16T08:00:00Z");
    expect(onceAt("", now)).toBe("2026-12-16T08:00:00.000Z");
    expect(onceAt("2026-12-17T09:30", now)).toBe(new Date("2026-12-17T09:30").toISOString());
  });
});

const task: BackgroundTask = {
  id: "t1",
  name: "Watch CI",
  description: "pings",
  schedule: { type: "interval", minutes: 45 },
  actions: [{ type: "check_url", url: "https://a.example", expect_status: 200 }],
  enabled: true,
  last_run: null,
  last_result: "failed",
};
const result = (i: number): TaskResult => ({ task_id: "t1", task_name: "Watch CI", timestamp: new Date().toISOString(), success: i % 2 === 0, summary: `run ${i}`, details: [{ action: "check_url", output: "", success: false }] });

describe("the sheet", () => {
  let view: Mounted;
  let bridge: FakeBridge;
  let state: PageStateStore;
  let kept: BackgroundMemory;
  beforeEach(() => {
    // A new page life: its state and the sheet's memory.
    state = createPageState(11434);
    kept = createBackgroundMemory();
    view = mount();
    const handed = inShell({
      answers: {
        background_list_tasks: [task],
        background_peek_briefing: Array.from({ length: 12 }, (_, i) => result(i)),
        background_get_briefing: [],
        background_add_task: "t2",
        background_toggle_task: null,
        background_run_task: result(0),
        background_remove_task: null,
      },
    });
    bridge = handed.bridge;
    api = createBackgroundApi(handed.client);
  });
  afterEach(() => {
    view.unmount();
  });

  const flush = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
  const button = (text: string) => Array.from(view.host.querySelectorAll<HTMLButtonElement>("button")).find((b) => b.textContent?.trim() === text)!;
  const type = async (label: string, value: string) => {
    const field = view.host.querySelector<HTMLInputElement>(`input[placeholder="${label}"], input[aria-label="${label}"]`)!;
    await act(async () => {
      setValue(field, value);
    });
  };

  it("lists the tasks; peeking sets the count and takes nothing; Clear all takes them and zeroes it", async () => {
    act(() => view.root.render(<BackgroundScreen onClose={() => undefined} kept={kept} pageState={state} api={api} />));
    await flush();
    expect(view.host.querySelector('[data-task="t1"] .schedule')?.textContent).toBe("Every 45 min");
    expect(view.host.querySelector('[data-task="t1"] [aria-label="Failed"]')).not.toBeNull();
    expect(view.host.querySelector('[data-task="t1"] .meta')?.textContent).toBe("1 action");
    expect(state.get().waitingResults).toBe(12);
    expect(bridge.callsOf("background_get_briefing")).toHaveLength(0);
    await act(async () => button("Briefing (12)").click());
    expect(view.host.querySelectorAll("[data-result]")).toHaveLength(12);
    await act(async () => view.host.querySelector<HTMLButtonElement>('[data-result="t1:0"] button')!.click());
    expect(view.host.querySelector('[data-result="t1:0"] pre')?.textContent).toBe("(no output)");
    expect(bridge.callsOf("background_get_briefing")).toHaveLength(0);
    await act(async () => button("Clear all").click());
    await flush();
    expect(bridge.callsOf("background_get_briefing")).toHaveLength(1);
    expect(state.get().waitingResults).toBe(0);
    expect(view.host.textContent).toContain("No briefing results yet");
  });

  it("switch, run and delete call their commands and reload", async () => {
    act(() => view.root.render(<BackgroundScreen onClose={() => undefined} kept={kept} pageState={state} api={api} />));
    await flush();
    await act(async () => view.host.querySelector<HTMLButtonElement>('[title="Disable"]')!.click());
    await flush();
    expect(bridge.callsOf("background_toggle_task")[0].args).toEqual({ id: "t1", enabled: false });
    await act(async () => button("Run now").click());
    await flush();
    expect(bridge.callsOf("background_run_task")[0].args).toEqual({ id: "t1" });
    await act(async () => button("Delete").click());
    await flush();
    expect(bridge.callsOf("background_remove_task")[0].args).toEqual({ id: "t1" });
    expect(bridge.callsOf("background_list_tasks").length).toBe(4);
    expect(bridge.callsOf("background_peek_briefing").length).toBe(2);
  });

  it("the editor saves a task only with a name and an action, then returns to the list", async () => {
    act(() => view.root.render(<BackgroundScreen onClose={() => undefined} kept={kept} pageState={state} api={api} />));
    await flush();
    await act(async () => button("Add Task").click());
    expect(button("Save Task").disabled).toBe(true);
    await type("e.g. Monitor deployment", "   ");
    await act(async () => button("Add Action").click());
    await act(async () => {
      const select = view.host.querySelector<HTMLSelectElement>('select[aria-label="Action kind"]')!;
      select.value = "check_url";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await type("Expected status", "503");
    await type("URL to check", "https://b.example");
    await act(async () => button("Add").click());
    expect(view.host.textContent).toContain("Actions (1)");
    expect(button("Save Task").disabled).toBe(true); // the name is blanks only
    await type("e.g. Monitor deployment", "  Deploy watch ");
    await act(async () => button("Daily").click());
    await type("Hour", "30");
    await type("Minute", "5");
    expect(button("Save Task").disabled).toBe(false);
    await act(async () => button("Save Task").click());
    await flush();
    expect(bridge.callsOf("background_add_task")[0].args).toEqual({
      task: {
        id: "",
        name: "Deploy watch",
        description: "",
        schedule: { type: "daily", hour: 23, minute: 5 },
        actions: [{ type: "check_url", url: "https://b.example", expect_status: 503 }],
        enabled: true,
      },
    });
    expect(view.host.querySelector('[role="tab"][aria-selected="true"]')?.textContent).toBe("Tasks (1)");
  });

  it("outside the window every call fails at once and is logged", async () => {
    api = createBackgroundApi(outsideShell().client);
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    act(() => view.root.render(<BackgroundScreen onClose={() => undefined} kept={kept} pageState={state} api={api} />));
    await flush();
    expect(error.mock.calls.map((c) => c[0])).toEqual(["[BackgroundTasks] Failed to load tasks:", "[BackgroundTasks] Failed to load briefing:"]);
    expect(error.mock.calls[0][1]).toBe("Background tasks need the Quor desktop app");
    expect(view.host.textContent).toContain("No background tasks");
    error.mockRestore();
  });
});
