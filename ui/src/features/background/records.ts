// The background runner's records as the backend sends them, the schedule in words, the editor's
// actions and the presets.
import type { BackgroundTask as StoredTask, TaskAction, TaskSchedule } from "../../lib/commandTypes";

export type { ActionResult, TaskAction, TaskResult, TaskSchedule } from "../../lib/commandTypes";

export type ActionKind = TaskAction["type"];

// A task as the page holds it: the backend's record, or a draft (a preset) that has not run yet.
export type BackgroundTask = Omit<StoredTask, "last_run" | "last_result"> & Partial<Pick<StoredTask, "last_run" | "last_result">>;

export function scheduleWords(schedule: TaskSchedule): string {
  switch (schedule.type) {
    case "interval": {
      const m = schedule.minutes;
      if (m < 60) return `Every ${m} min`;
      if (m === 60) return "Every hour";
      return `Every ${(m / 60).toFixed(1)} hours`;
    }
    case "daily": {
      const h = schedule.hour % 12 === 0 ? 12 : schedule.hour % 12;
      return `Daily at ${h}:${String(schedule.minute).padStart(2, "0")} ${schedule.hour < 12 ? "AM" : "PM"}`;
    }
    case "once":
      return "Once at " + new Date(schedule.at).toLocaleString();
    default:
      return "";
  }
}

export function relativeTime(at: string, now: number = Date.now()): string {
  const then = new Date(at).getTime();
  if (!Number.isFinite(then)) return "";
  const minutes = Math.floor((now - then) / 60_000);
  if (minutes < 1) return "just now";
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  return `${Math.floor(hours / 24)}d ago`;
}

export const ACTION_KINDS: { kind: ActionKind; label: string; placeholder: string }[] = [
  { kind: "run_command", label: "Run Command", placeholder: "e.g. git log --oneline -10" },
  { kind: "read_file", label: "Read File", placeholder: "e.g. ~/project/README.md" },
  { kind: "check_url", label: "Check URL", placeholder: "URL to check" },
  { kind: "git_status", label: "Git Status", placeholder: "e.g. ~/Code/my-project" },
  { kind: "ask_ai", label: "Ask AI", placeholder: "e.g. Summarize recent changes..." },
  { kind: "custom", label: "Custom Tool", placeholder: "e.g. tool_name" },
];

export const kindLabel = (kind: string) => ACTION_KINDS.find((k) => k.kind === kind)?.label ?? kind;

export interface ActionDraft {
  kind: ActionKind;
  value: string;
  url: string;
  expectStatus: number;
}

// The action the editor's fields make; a check of a URL takes the value field when its own URL
// field is empty.
export function buildAction(draft: ActionDraft): TaskAction {
  switch (draft.kind) {
    case "run_command":
      return { type: "run_command", command: draft.value };
    case "read_file":
      return { type: "read_file", path: draft.value };
    case "check_url":
      return { type: "check_url", url: draft.url || draft.value, expect_status: draft.expectStatus };
    case "git_status":
      return { type: "git_status", repo_path: draft.value || "." };
    case "ask_ai":
      return { type: "ask_ai", prompt: draft.value };
    case "custom":
      return { type: "custom", tool: draft.value, args: {} };
  }
}

// Whether "Add" can build an action from the fields: the field the kind needs is not blank.
export function canAddAction(draft: ActionDraft): boolean {
  if (draft.kind === "check_url") return (draft.url || draft.value).trim() !== "";
  if (draft.kind === "git_status") return true;
  return draft.value.trim() !== "";
}

export function actionValue(action: TaskAction): string {
  switch (action.type) {
    case "run_command":
      return action.command;
    case "read_file":
      return action.path;
    case "check_url":
      return action.url;
    case "git_status":
      return action.repo_path;
    case "ask_ai":
      return action.prompt;
    case "custom":
      return action.tool;
    default:
      return "";
  }
}

export const canSave = (name: string, actions: TaskAction[], saving: boolean) => name.trim() !== "" && actions.length > 0 && !saving;

export const actionCount = (n: number) => `${n} ${n === 1 ? "action" : "actions"}`;

export const PRESETS: BackgroundTask[] = [
  {
    id: "",
    name: "Monitor Git Status",
    description: "Checks git status of your current repo every 30 minutes",
    schedule: { type: "interval", minutes: 30 },
    actions: [{ type: "git_status", repo_path: "." }],
    enabled: true,
  },
  {
    id: "",
    name: "Watch CI/CD Health",
    description: "Checks a URL for 200 status every 15 minutes",
    schedule: { type: "interval", minutes: 15 },
    actions: [{ type: "check_url", url: "https://example.com/health", expect_status: 200 }],
    enabled: false,
  },
  {
    id: "",
    name: "Daily Code Summary",
    description: "Runs git log and asks AI to summarize daily at 9:00 AM",
    schedule: { type: "daily", hour: 9, minute: 0 },
    actions: [
      { type: "run_command", command: "git log --oneline --since='24 hours ago'" },
      { type: "ask_ai", prompt: "Summarize these recent git commits in 2-3 sentences, highlighting the most important changes:" },
    ],
    enabled: false,
  },
];

// A local date-and-time field's text as an RFC 3339 moment; the current moment when none was chosen.
export function onceAt(local: string, now: Date = new Date()): string {
  const moment = local ? new Date(local) : now;
  return (Number.isFinite(moment.getTime()) ? moment : now).toISOString();
}
