// The two commands the self-heal runs its checks with: a shell line and a repository's status.
import type { CommandClient } from "../../lib/commandClient";
import type { ShellDeps } from "./projects";

export function createSelfHealApi(client: Pick<CommandClient, "call">): ShellDeps {
  return {
    runCommand: (command) => client.call("tool_run_command", { command }),
    gitStatus: (path) => client.call("tool_git_status", { path }),
  };
}
