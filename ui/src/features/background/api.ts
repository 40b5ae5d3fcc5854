// The seven background commands. Outside the window each fails at once: the runner lives in
// the desktop application.
import type { AnswerOf, CommandClient } from "../../lib/commandClient";
import type { BackgroundTask } from "./records";

export interface BackgroundApi {
  list(): AnswerOf<"background_list_tasks">;
  add(task: BackgroundTask): AnswerOf<"background_add_task">;
  remove(id: string): AnswerOf<"background_remove_task">;
  toggle(id: string, enabled: boolean): AnswerOf<"background_toggle_task">;
  runNow(id: string): AnswerOf<"background_run_task">;
  peek(): AnswerOf<"background_peek_briefing">;
  take(): AnswerOf<"background_get_briefing">;
}

export function createBackgroundApi(client: Pick<CommandClient, "call" | "inShell">): BackgroundApi {
  const run = <T>(send: () => Promise<T>): Promise<T> => {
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
