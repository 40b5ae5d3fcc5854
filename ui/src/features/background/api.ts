// The seven background commands. Outside the window each fails at once: the runner lives in
// the desktop application.
import type { CommandClient } from "../../lib/commandClient";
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

export function createBackgroundApi(client: Pick<CommandClient, "call" | "inShell">): BackgroundApi {
  const run = (send: () => Promise<unknown>): Promise<unknown> => {
    if (!client.inShell) return Promise.reject(new Error("Background tasks need the Quor desktop app"));
    return send();
  };
  return {
    list: () => run(() => client.call("background_list_tasks")),
    add: (task) => run(() => client.call("background_add_task", { task })),
    remove: (id) => run(() => client.call("background_remove_task", { id })),
    toggle: (id, enabled) => run(() => client.call("background_toggle_task", { id, enabled })),
    runNow: (id) => run(() => client.call("background_run_task", { id })),
    peek: () => run(() => client.call("background_peek_briefing")),
    take: () => run(() => client.call("background_get_briefing")),
  };
}
