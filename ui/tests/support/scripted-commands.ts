// A stand-in for the backend's commands where a test hands a feature one command function rather
// than a whole client: each command answers its scripted value, or what a function of its
// arguments gives, of the type the backend answers it with, so a fixture of another shape fails
// the type check. A command the script does not name fails as the shell fails an unknown one.
import type { AnswerOf, CallOf, CommandAnswers, CommandArgs, CommandName } from "../../src/lib/commandClient";

type Answering<N extends CommandName> = (args: CommandArgs[N] | undefined) => CommandAnswers[N] | Promise<CommandAnswers[N]>;

export type CommandScript = { [N in CommandName]?: CommandAnswers[N] | Answering<N> };

export interface ScriptedCommands {
  command: <N extends CommandName>(...call: CallOf<N>) => AnswerOf<N>;
  // Every call, in order, with its arguments as sent.
  calls: { name: CommandName; args?: Record<string, unknown> }[];
}

export function scriptedCommands(script: CommandScript = {}): ScriptedCommands {
  const calls: ScriptedCommands["calls"] = [];
  const command = async <N extends CommandName>(...call: CallOf<N>): Promise<CommandAnswers[N]> => {
    const name: N = call[0];
    const args = call[1] as CommandArgs[N] | undefined;
    calls.push(args === undefined ? { name } : { name, args: args as Record<string, unknown> });
    // Typed by the script's own type above; looked up here as plain values.
    const answer: unknown = (script as Record<string, unknown>)[name];
    if (answer === undefined) throw new Error(`Command ${name} not found`);
    return (typeof answer === "function" ? (answer as Answering<N>)(args) : answer) as CommandAnswers[N];
  };
  return { command, calls };
}
