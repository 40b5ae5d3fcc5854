// The seven background commands. Outside the window each fails at once: the runner lives in
// the desktop application.
import { callCommand, isShell } from "../../lib/bridge";
import type { BackgroundTask } from "./records";

function run<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!isShell()) return Promise.reject(new Error("Background tasks need the Quor desktop app"));
  return callCommand<T>(command, args);
}

export const background = {
  list: () => run<unknown>("background_list_tasks"),
  add: (task: BackgroundTask) => run<unknown>("background_add_task", { task }),
  remove: (id: string) => run<unknown>("background_remove_task", { id }),
  toggle: (id: string, enabled: boolean) => run<unknown>("background_toggle_task", { id, enabled }),
  runNow: (id: string) => run<unknown>("background_run_task", { id }),
  peek: () => run<unknown>("background_peek_briefing"),
  take: () => run<unknown>("background_get_briefing"),
};
