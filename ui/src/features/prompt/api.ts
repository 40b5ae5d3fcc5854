// The backend commands the system prompt reads: the memory, the home folder and the persona files.
import type { CommandAnswers, CommandClient } from "../../lib/commandClient";

export interface PromptApi {
  // Outside the window there is no backend: the prompt is the default persona and the tools.
  readonly inShell: boolean;
  readMemory(): Promise<CommandAnswers["memory_read"]>;
  runCommand(command: string): Promise<CommandAnswers["tool_run_command"]>;
  readFile(path: string): Promise<CommandAnswers["tool_read_file"]>;
}

export function createPromptApi(client: CommandClient): PromptApi {
  return {
    get inShell() {
      return client.inShell;
    },
    readMemory: () => client.call("memory_read", {}),
    runCommand: (command) => client.call("tool_run_command", { command }),
    readFile: (path) => client.call("tool_read_file", { path }),
  };
}
