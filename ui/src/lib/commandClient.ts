// The one client of the backend's commands, as the page's features see it: every command goes
// through `call`, typed by the printed declaration of the backend's rows (commandTypes.ts), so a
// command or key the backend does not have, a required key left out or a value of the wrong type
// fails the type check, and so does reading an answer as a shape the command does not answer. The client itself is built from the shell (bridge.ts) by the page's
// composition root and handed to each feature that sends commands.
import type { CommandAnswers, CommandArgs, CommandName, EventName, EventPayloads } from "./commandTypes";

export type { CommandAnswers, CommandArgs, CommandName, EventName, EventPayloads };

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

// An event of the backend's as its handler is given it: the payload is the one its name carries
// (EventPayloads, printed beside the commands), so a name the backend never sends fails the type check.
export type EventOf<E extends EventName> = BridgeEvent<EventPayloads[E]>;
export type EventHandler<E extends EventName> = (event: EventOf<E>) => void;
// Subscribing to one event by name; the shell answers the unsubscribe function at once, the
// client a promise of it.
export type ShellListen = <E extends EventName>(event: E, handler: EventHandler<E>) => () => void;
export type EventListen = <E extends EventName>(event: E, handler: EventHandler<E>) => Promise<() => void>;

export type ConnectionMode = "shell" | "remote" | "unavailable";

// A call's arguments: a command whose keys are all optional may be called without any.
export type CallOf<N extends CommandName> = {} extends CommandArgs[N] ? [name: N, args?: CommandArgs[N]] : [name: N, args: CommandArgs[N]];

// What a command answers, as a call's promise gives it.
export type AnswerOf<N extends CommandName> = Promise<CommandAnswers[N]>;

// One tuple per command, so the name picks the keys the call is checked against.
export type CommandCall = { [N in CommandName]: CallOf<N> }[CommandName];

// The shell's plug-ins: the secrets (the system keychain's place) and the shell-open, which hands
// a web, mail or phone address to the system's default handler; their names never reach the table.
export interface PluginArgs {
  "plugin:shell|open": { path: string };
  "plugin:secrets|get": { key: string };
  "plugin:secrets|set": { key: string; value: string };
  "plugin:secrets|delete": { key: string };
}
export type PluginName = keyof PluginArgs;
export type PluginCall = { [P in PluginName]: [name: P, args: PluginArgs[P]] }[PluginName];

export interface CommandClient {
  // Shell mode: the page runs inside the window and its shell answers the commands.
  readonly inShell: boolean;
  mode(): ConnectionMode;
  // Resolves to the command's value; a failing command rejects with an Error carrying its text.
  call<N extends CommandName>(...call: CallOf<N>): Promise<CommandAnswers[N]>;
  // Subscribes to a backend event; resolves to the unsubscribe function, rejects outside the window.
  listen: EventListen;
  // A plug-in operation of the shell, answered as the shell answers it (its failure is the shell's
  // own value, an error text); undefined outside the window, where no plug-in exists.
  plugin<T = unknown>(...call: PluginCall): Promise<T> | undefined;
}
