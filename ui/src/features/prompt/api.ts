// The backend commands the system prompt reads: the memory, the home folder and the persona files.
import type { CommandClient } from "../../lib/commandClient";

export interface PromptApi {
  // Outside the window there is no backend: the prompt is the default persona and the tools.
  readonly inShell: boolean;
  readMemory<T>(): Promise<T>;
  runCommand<T>(command: string): Promise<T>;
  readFile<T>(path: string): Promise<T>;
}

export function createPromptApi(client: CommandClient): PromptApi {
  return {
    get inShell() {
      return client.inShell;
    },
    readMemory: <T>() => client.call<T>("memory_read", {}),
    runCommand: <T>(command: string) => client.call<T>("tool_run_command", { command }),
    readFile: <T>(path: string) => client.call<T>("tool_read_file", { path }),
  };
}
