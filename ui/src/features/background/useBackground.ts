// The "Background Agents" sheet's operations: the backend's tasks and waiting results, and the
// switches, runs, deletes, presets and the editor's Save that change them. Every failure is
// logged and the sheet shows the list as the backend last gave it.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../../lib/errors";
import type { PageStateStore } from "../../lib/pageState";
import type { BackgroundApi } from "./api";
import {
  buildAction,
  canAddAction,
  canSave,
  onceAt,
  type ActionDraft,
  type BackgroundTask,
  type TaskAction,
  type TaskResult,
  type TaskSchedule,
} from "./records";

export type Tab = "tasks" | "briefing" | "add";

export interface Editor {
  name: string;
  description: string;
  kind: "interval" | "daily" | "once";
  minutes: number;
  hour: number;
  minute: number;
  once: string;
  actions: TaskAction[];
  actionOpen: boolean;
  draft: ActionDraft;
}

const freshEditor = (): Editor => ({
  name: "",
  description: "",
  kind: "interval",
  minutes: 30,
  hour: 9,
  minute: 0,
  once: "",
  actions: [],
  actionOpen: false,
  draft: { kind: "run_command", value: "", url: "", expectStatus: 200 },
});

// The tab and the editor outlive the sheet while the start page stays loaded: the page keeps one
// memory and hands it to each opening.
export interface BackgroundMemory {
  tab: Tab;
  editor: Editor;
}

export function createBackgroundMemory(): BackgroundMemory {
  return { tab: "tasks", editor: freshEditor() };
}

export interface BackgroundDeps {
  kept: BackgroundMemory;
  // The sidebar's count of waiting results follows what the sheet reads and clears.
  pageState: Pick<PageStateStore, "update">;
  // The backend's task commands.
  api: BackgroundApi;
}

const log = (what: string, error: unknown) => console.error(`[BackgroundTasks] ${what}:`, errorText(error));

export function useBackground({ kept, pageState, api: background }: BackgroundDeps) {
  const [tab, setTabState] = useState<Tab>(kept.tab);
  const [editor, setEditorState] = useState<Editor>(kept.editor);
  const [tasks, setTasks] = useState<BackgroundTask[]>([]);
  const [results, setResults] = useState<TaskResult[]>([]);
  const [runningId, setRunningId] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [adding, setAdding] = useState(false);
  const [saving, setSaving] = useState(false);
  const live = useRef(true);

  const setTab = (next: Tab) => {
    kept.tab = next;
    setTabState(next);
  };
  const setEditor = (change: (e: Editor) => Editor) =>
    setEditorState((e) => {
      const next = change(e);
      kept.editor = next;
      return next;
    });

  const loadTasks = useCallback(async () => {
    try {
      const list = await background.list();
      if (live.current) setTasks(list);
    } catch (error) {
      log("Failed to load tasks", error);
    }
  }, [background]);

  const peek = useCallback(async () => {
    try {
      const list = await background.peek();
      if (!live.current) return;
      setResults(list);
      pageState.update({ waitingResults: list.length });
    } catch (error) {
      log("Failed to load briefing", error);
    }
  }, [pageState, background]);

  useEffect(() => {
    live.current = true;
    void loadTasks();
    void peek();
    return () => {
      live.current = false;
    };
  }, [loadTasks, peek]);

  const toggle = async (task: BackgroundTask) => {
    try {
      await background.toggle(task.id, !task.enabled);
    } catch (error) {
      log("Failed to toggle task", error);
    }
    await loadTasks();
  };

  const runNow = async (task: BackgroundTask) => {
    setRunningId(task.id);
    try {
      await background.runNow(task.id);
    } catch (error) {
      log("Failed to run task", error);
    }
    if (live.current) setRunningId(null);
    await loadTasks();
    await peek();
  };

  const remove = async (task: BackgroundTask) => {
    try {
      await background.remove(task.id);
    } catch (error) {
      log("Failed to remove task", error);
    }
    await loadTasks();
  };

  const addPreset = async (preset: BackgroundTask) => {
    setAdding(true);
    try {
      await background.add(preset);
    } catch (error) {
      log("Failed to add preset", error);
    }
    if (live.current) setAdding(false);
    await loadTasks();
  };

  const clearAll = async () => {
    try {
      await background.take();
      if (!live.current) return;
      setResults([]);
      pageState.update({ waitingResults: 0 });
    } catch (error) {
      log("Failed to clear briefing", error);
    }
  };

  const addAction = () => {
    if (!canAddAction(editor.draft)) return;
    setEditor((e) => ({ ...e, actions: [...e.actions, buildAction(e.draft)], actionOpen: false, draft: { ...e.draft, value: "", url: "" } }));
  };

  const save = async () => {
    if (!canSave(editor.name, editor.actions, saving)) return;
    const schedule: TaskSchedule =
      editor.kind === "interval"
        ? { type: "interval", minutes: editor.minutes }
        : editor.kind === "daily"
          ? { type: "daily", hour: editor.hour, minute: editor.minute }
          : { type: "once", at: onceAt(editor.once) };
    setSaving(true);
    try {
      await background.add({ id: "", name: editor.name.trim(), description: editor.description.trim(), schedule, actions: editor.actions, enabled: true });
      if (!live.current) return;
      setEditor((e) => ({ ...e, name: "", description: "", actions: [], kind: "interval", minutes: 30 }));
      setTab("tasks");
      await loadTasks();
    } catch (error) {
      log("Failed to save task", error);
    } finally {
      if (live.current) setSaving(false);
    }
  };

  const toggleRow = (key: string) =>
    setExpanded((set) => {
      const next = new Set(set);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });

  const tabLabel = (t: Tab) => {
    const base = t === "tasks" ? "Tasks" : t === "briefing" ? "Briefing" : "Add Task";
    const n = t === "tasks" ? tasks.length : t === "briefing" ? results.length : 0;
    return n > 0 ? `${base} (${n})` : base;
  };

  return {
    tab,
    editor,
    tasks,
    results,
    runningId,
    expanded,
    adding,
    saving,
    saveable: canSave(editor.name, editor.actions, saving),
    setTab,
    setEditor,
    loadTasks,
    toggle,
    runNow,
    remove,
    addPreset,
    clearAll,
    addAction,
    save,
    toggleRow,
    tabLabel,
  };
}
