// The seven background commands. Outside the window each fails at once: the runner lives in
// the desktop application.
import type { CommandClient } from "../../lib/bridge";
import type { BackgroundTask } from "./records";

export interface BackgroundApi {
  list(): Promise<unknown>;
  add(task: BackgroundTask): Promise<unknown>;
  remove(id: string): Promise<unknown>;
  toggle(id: string, enabled: boolean): Promise<unknown>;
  runNow(id: string): Promise<unknown>;
  peek(): Promise<unknown>;
  take(): Promise<unknown>;
}

export function createBackgroundApi(client: Pick<CommandClient, "call" | "mode">): BackgroundApi {
  const run = (command: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    if (client.mode() !== "shell") return Promise.reject(new Error("Background tasks need the Quor desktop app"));
    return client.call(command, args);
  };
  return {
    list: () => run("background_list_tasks"),
    add: (task) => run("background_add_task", { task }),
    remove: (id) => run("background_remove_task", { id }),
    toggle: (id, enabled) => run("background_toggle_task", { id, enabled }),
    runNow: (id) => run("background_run_task", { id }),
    peek: () => run("background_peek_briefing"),
    take: () => run("background_get_briefing"),
  };
}
