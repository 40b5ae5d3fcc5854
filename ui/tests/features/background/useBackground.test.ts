// @vitest-environment happy-dom
// The background sheet's operations without its markup: what each asks of the backend, what it
// reloads, what a failure leaves, and the tab and editor that outlive the sheet.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeBridge } from "../../support/fake-bridge.js";
import { inShell } from "../../support/page-env";
import { probeHook, settle, type HookProbe } from "../../support/hook";
import { createBackgroundMemory, PRESETS, useBackground, type BackgroundMemory } from "../../../src/features/background";
import { createPageState, type PageStateStore } from "../../../src/lib/pageState";
import type { BackgroundTask as StoredTask, TaskResult } from "../../../src/lib/commandTypes";
import { createBackgroundApi, type BackgroundApi } from "../../../src/features/background";

// The sheet's commands, through a client of a fake shell in each test.
let api: BackgroundApi;

const task: StoredTask = {
  id: "t1",
  name: "Watch CI",
  description: "pings",
  schedule: { type: "interval", minutes: 45 },
  actions: [{ type: "git_status", repo_path: "." }],
  enabled: true,
  last_run: null,
  last_result: null,
};
const result: TaskResult = { task_id: "t1", task_name: "Watch CI", timestamp: "2026-12-16T10:00:00Z", success: true, summary: "ok", details: [] };

describe("useBackground", () => {
  let bridge: FakeBridge;
  let sheet: HookProbe<ReturnType<typeof useBackground>>;
  let logged: ReturnType<typeof vi.spyOn>;
  let state: PageStateStore;
  let kept: BackgroundMemory;
  beforeEach(() => {
    // A new page life: its state and the sheet's memory.
    state = createPageState(11434);
    kept = createBackgroundMemory();
    logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const handed = inShell({
      answers: {
        background_list_tasks: [task],
        background_peek_briefing: [result, result],
        background_get_briefing: [],
        background_add_task: "t2",
        background_toggle_task: null,
        background_run_task: result,
        background_remove_task: null,
      },
    });
    bridge = handed.bridge;
    api = createBackgroundApi(handed.client);
  });
  afterEach(() => {
    sheet?.unmount();
    logged.mockRestore();
  });

  const open = async () => {
    sheet = probeHook(() => useBackground({ kept, pageState: state, api }));
    await settle();
    return sheet;
  };
  const run = async (action: () => unknown) => {
    await act(async () => {
      await action();
    });
    await settle();
  };

  it("loads the tasks and peeks at the results when it opens, counting them in the tabs and the page state", async () => {
    await open();
    expect(sheet.current.tasks.map((t) => t.id)).toEqual(["t1"]);
    expect(sheet.current.results).toHaveLength(2);
    expect(state.get().waitingResults).toBe(2);
    expect(["tasks", "briefing", "add"].map((t) => sheet.current.tabLabel(t as "tasks"))).toEqual(["Tasks (1)", "Briefing (2)", "Add Task"]);
    expect(bridge.callsOf("background_get_briefing")).toHaveLength(0);
  });

  it.each([
    ["toggle", "background_toggle_task", { id: "t1", enabled: false }, 1, 0],
    ["runNow", "background_run_task", { id: "t1" }, 1, 1],
    ["remove", "background_remove_task", { id: "t1" }, 1, 0],
  ] as const)("%s sends %s and reloads the list (and the results after a run), failed or not", async (name, command, args, lists, peeks) => {
    for (const fails of [false, true]) {
      if (fails) bridge.fail(command, "refused");
      await open();
      const before = { lists: bridge.callsOf("background_list_tasks").length, peeks: bridge.callsOf("background_peek_briefing").length };
      await run(() => sheet.current[name](task));
      expect(bridge.callsOf(command).at(-1)!.args).toEqual(args);
      expect(bridge.callsOf("background_list_tasks").length - before.lists).toBe(lists);
      expect(bridge.callsOf("background_peek_briefing").length - before.peeks).toBe(peeks);
      expect(logged.mock.calls.length > 0).toBe(fails);
      sheet.unmount();
    }
  });

  it("marks the task running until its run answers", async () => {
    let finish: (v: TaskResult) => void = () => undefined;
    bridge.handle("background_run_task", () => new Promise((resolve) => (finish = resolve)));
    await open();
    let running: Promise<void> = Promise.resolve();
    act(() => {
      running = sheet.current.runNow(task);
    });
    expect(sheet.current.runningId).toBe("t1");
    await settle();
    expect(sheet.current.runningId).toBe("t1");
    await act(async () => {
      finish(result);
      await running;
    });
    expect(sheet.current.runningId).toBeNull();
  });

  it("adding a preset sends it whole and holds the presets back until it answers", async () => {
    await open();
    let adding: Promise<void> = Promise.resolve();
    act(() => {
      adding = sheet.current.addPreset(PRESETS[0]);
    });
    expect(sheet.current.adding).toBe(true);
    await act(async () => adding);
    expect(sheet.current.adding).toBe(false);
    expect(bridge.callsOf("background_add_task")[0].args).toEqual({ task: PRESETS[0] });
  });

  it("Clear all takes the results and zeroes the count; a failed take keeps them", async () => {
    bridge.fail("background_get_briefing", "busy");
    await open();
    await run(() => sheet.current.clearAll());
    expect(sheet.current.results).toHaveLength(2);
    expect(state.get().waitingResults).toBe(2);
    expect(logged).toHaveBeenCalledWith("[BackgroundTasks] Failed to clear briefing:", "busy");
    bridge.answer("background_get_briefing", []);
    await run(() => sheet.current.clearAll());
    expect(sheet.current.results).toEqual([]);
    expect(state.get().waitingResults).toBe(0);
  });

  it("adds an action only when its field is filled, and empties the field after", async () => {
    await open();
    act(() => sheet.current.setEditor((e) => ({ ...e, actionOpen: true, draft: { ...e.draft, kind: "read_file", value: "" } })));
    act(() => sheet.current.addAction());
    expect(sheet.current.editor.actions).toEqual([]);
    act(() => sheet.current.setEditor((e) => ({ ...e, draft: { ...e.draft, value: "~/notes.txt" } })));
    act(() => sheet.current.addAction());
    expect(sheet.current.editor.actions).toEqual([{ type: "read_file", path: "~/notes.txt" }]);
    expect(sheet.current.editor.actionOpen).toBe(false);
    expect(sheet.current.editor.draft).toMatchObject({ kind: "read_file", value: "" });
  });

  it.each([
    ["interval", { kind: "interval", minutes: 15 }, { type: "interval", minutes: 15 }],
    ["daily", { kind: "daily", hour: 7, minute: 30 }, { type: "daily", hour: 7, minute: 30 }],
    ["once", { kind: "once", once: "2027-01-02T03:04" }, { type: "once", at: new Date("2027-01-02T03:04").toISOString() }],
  ] as const)("saves a %s task trimmed, clears the editor and returns to the list", async (_, schedule, sent) => {
    await open();
    act(() => sheet.current.setTab("add"));
    act(() => sheet.current.setEditor((e) => ({ ...e, ...schedule, name: " Nightly ", description: " d ", actions: [{ type: "git_status", repo_path: "." }] })));
    expect(sheet.current.saveable).toBe(true);
    await run(() => sheet.current.save());
    expect(bridge.callsOf("background_add_task")[0].args).toEqual({
      task: { id: "", name: "Nightly", description: "d", schedule: sent, actions: [{ type: "git_status", repo_path: "." }], enabled: true },
    });
    expect(sheet.current.tab).toBe("tasks");
    expect(sheet.current.editor).toMatchObject({ name: "", description: "", actions: [], kind: "interval", minutes: 30 });
    expect(sheet.current.saving).toBe(false);
  });

  it("a save that is not ready sends nothing; a failed save keeps the editor and its tab", async () => {
    await open();
    act(() => sheet.current.setTab("add"));
    act(() => sheet.current.setEditor((e) => ({ ...e, name: "Only a name" })));
    expect(sheet.current.saveable).toBe(false);
    await run(() => sheet.current.save());
    expect(bridge.callsOf("background_add_task")).toHaveLength(0);
    bridge.fail("background_add_task", "disk full");
    act(() => sheet.current.setEditor((e) => ({ ...e, actions: [{ type: "git_status", repo_path: "." }] })));
    await run(() => sheet.current.save());
    expect(bridge.callsOf("background_add_task")).toHaveLength(1);
    expect(logged).toHaveBeenCalledWith("[BackgroundTasks] Failed to save task:", "disk full");
    expect(sheet.current.tab).toBe("add");
    expect(sheet.current.editor.name).toBe("Only a name");
    expect(sheet.current.saving).toBe(false);
  });

  it("keeps the tab and the editor for the next opening until the page resets them", async () => {
    await open();
    act(() => sheet.current.setTab("add"));
    act(() => sheet.current.setEditor((e) => ({ ...e, name: "Draft" })));
    sheet.unmount();
    await open();
    expect(sheet.current.tab).toBe("add");
    expect(sheet.current.editor.name).toBe("Draft");
    sheet.unmount();
    kept = createBackgroundMemory();
    await open();
    expect(sheet.current.tab).toBe("tasks");
    expect(sheet.current.editor.name).toBe("");
  });

  it("opens and closes a result row by its key", async () => {
    await open();
    act(() => sheet.current.toggleRow("t1:0"));
    act(() => sheet.current.toggleRow("t1:1"));
    act(() => sheet.current.toggleRow("t1:0"));
    expect([...sheet.current.expanded]).toEqual(["t1:1"]);
  });
});
