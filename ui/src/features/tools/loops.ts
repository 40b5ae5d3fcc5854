// The two ways a reply asks for tools: native function calls within one answer of the local
// model, and tags in a finished reply, answered by a follow-up request per round.
import type { ChatMessage, ModelClient } from "../../lib/ollama";
import type { Executor } from "./executor";
import type { Commands } from "../../lib/commands";
import { given } from "./toolArgs";
import { resolveName, type ToolArgs, type ToolTable } from "./registry";
import { followUpText, joinTexts, parseTags, resultAppendix, stripTags, tokenEstimate, type ToolCall } from "./tags";

export const MAX_ROUNDS = 8;

const prop = (description: string) => ({ type: "string", description });
const fn = (name: string, description: string, properties: Record<string, unknown>, required: string[]) => ({
  type: "function",
  function: { name, description, parameters: { type: "object", properties, required } },
});

export const NATIVE_TOOLS = [
  fn("read_file", "Read the contents of a file from disk", { path: prop("Absolute or relative file path") }, ["path"]),
  fn("list_files", "List files and directories in a given path", { directory: prop("Directory path to list") }, []),
  fn(
    "search_code",
    "Search for a pattern in source code files",
    { query: prop("Search pattern (regex)"), file_pattern: prop("Glob pattern to filter files") },
    ["query"],
  ),
  fn("run_command", "Execute a shell command and return output", { command: prop("Shell command to execute") }, ["command"]),
  fn("git_status", "Get the git status of the current repository", { path: prop("Path to the git repository") }, []),
  fn("write_file", "Write content to a file on disk", { path: prop("File path to write to"), content: prop("Content to write") }, ["path", "content"]),
];

const NATIVE_INSTRUCTIONS =
  "IMPORTANT: Use the provided native tool-calling interface whenever you need a tool.\n" +
  "Do NOT emit XML tags like <tool ... /> in local chat. Call the native tool directly with structured arguments.";

export function nativeCall(received: { function: { name: string; arguments: Record<string, unknown> } }): ToolCall {
  const args: ToolArgs = {};
  for (const [key, value] of Object.entries(received.function.arguments)) {
    if (value === null || value === undefined) continue;
    args[key] = typeof value === "string" ? value : JSON.stringify(value);
  }
  return {
    name: resolveName(received.function.name),
    originalName: received.function.name,
    args,
    raw: JSON.stringify(received),
    source: "native",
  };
}

export type NativeEvent =
  | { type: "text"; round: number; text: string }
  | { type: "tool_call"; round: number; call: ToolCall }
  | { type: "tool_result"; round: number; tool: string; requestedTool: string }
  | { type: "done"; round: number; text: string; usedTools: boolean };

export interface NativeOptions {
  model: string;
  system?: string;
  port?: number;
  signal?: AbortSignal;
  temperature?: number;
  maxRounds?: number;
  onEvent?: (event: NativeEvent) => void;
}

// What a loop runs calls with: the model client, the executor, and the table whose captures ride
// along.
export interface LoopHands {
  models: Pick<ModelClient, "chatStream" | "chatText" | "contextSize" | "address">;
  executeCalls: Executor["executeCalls"];
  takePendingScreenshot: ToolTable["takePendingScreenshot"];
  wrappers: Pick<Commands, "imessageMarkContacted">;
}

export async function nativeToolLoop(hands: LoopHands, start: ChatMessage[], options: NativeOptions): Promise<{ text: string; usedTools: boolean }> {
  const messages = [...start];
  const system = options.system ? options.system + "\n\n" + NATIVE_INSTRUCTIONS : NATIVE_INSTRUCTIONS;
  const maxRounds = options.maxRounds ?? MAX_ROUNDS;
  const emit = options.onEvent ?? (() => undefined);
  let visible = "";
  let lastFormatted = "";
  let usedTools = false;
  for (let round = 1; round <= maxRounds; round++) {
    const estimate = tokenEstimate(messages.map((m) => m.content).join(""));
    console.log(`[Quor Tools] Native round ${round} starting (~${estimate} tokens before request)`);
    let text = "";
    const calls: ToolCall[] = [];
    const received: unknown[] = [];
    for await (const event of hands.models.chatStream(messages, {
      model: options.model,
      temperature: options.temperature,
      system,
      port: options.port,
      signal: options.signal,
      tools: NATIVE_TOOLS,
    })) {
      if (event.type === "text") {
        text += event.content;
        emit({ type: "text", round, text: joinTexts(visible, text) });
      } else if (event.type === "tool_call") {
        const call = nativeCall(event);
        calls.push(call);
        received.push({ function: event.function, ...(event.id ? { id: event.id } : {}) });
        usedTools = true;
        console.log(`[Quor Tools] Native tool call (native): ${call.originalName}`, call.args);
        emit({ type: "tool_call", round, call });
      }
    }
    if (calls.length === 0) {
      let final: string;
      if (text.trim()) final = joinTexts(visible, text);
      else if (lastFormatted) final = resultAppendix(visible, lastFormatted);
      else final = visible.trim();
      emit({ type: "done", round, text: final, usedTools });
      return { text: final, usedTools };
    }
    visible = joinTexts(visible, text);
    messages.push({ role: "assistant", content: text, tool_calls: received });
    const outcome = await hands.executeCalls(calls);
    lastFormatted = outcome.formatted;
    console.log(
      `[Quor Tools] Injecting tool results for round ${round}: prompt~${tokenEstimate(followUpText(outcome.formatted))} tokens, results~${tokenEstimate(outcome.formatted)} tokens`,
    );
    for (const [i, result] of outcome.results.entries()) {
      emit({ type: "tool_result", round, tool: result.tool, requestedTool: result.requestedTool });
      // The server ties a result to its call by the call's name and id, so two calls of one round are told apart.
      const id = (received[i] as { id?: string } | undefined)?.id;
      messages.push({ role: "tool", content: result.output || "(empty tool output)", tool_name: result.requestedTool, ...(id ? { tool_call_id: id } : {}) });
    }
  }
  throw new Error(`Native tool loop exceeded ${maxRounds} rounds`);
}

// The chat's view of the native loop: the text so far and, while tools run, which.
export function nativeProgress(show: (text: string) => void): (event: NativeEvent) => void {
  const running: string[] = [];
  let text = "";
  const line = () => `_Running: ${running.join(", ")}..._`;
  return (event) => {
    if (event.type === "text") {
      text = event.text;
      show(running.length > 0 ? text + "\n\n" + line() : text);
    } else if (event.type === "tool_call") {
      running.push(event.call.originalName);
      show((text ? text + "\n\n" : "") + line());
    } else if (event.type === "tool_result") {
      const at = running.indexOf(event.requestedTool);
      if (at >= 0) running.splice(at, 1);
    } else {
      show(event.text);
    }
  };
}

export interface TagLoopArgs {
  userText: string;
  target: "local" | "cloud";
  model: string;
  port?: number;
  system: string;
  signal: AbortSignal;
  show: (text: string) => void;
  // The cloud follow-up, through the route's own stream (vendor key or session).
  cloudFollowUp?: (messages: ChatMessage[], onText: (text: string) => void) => Promise<string>;
  // From the third round on the presence shows that the assistant is deep in work.
  focus?: () => void;
}

async function localFollowUp(models: LoopHands["models"], messages: ChatMessage[], args: TagLoopArgs, onText: (text: string) => void): Promise<string> {
  let text = "";
  // The main server's address is the client's own default.
  const port = args.port === models.address.mainPort ? undefined : args.port;
  for await (const piece of models.chatText(messages, { model: args.model, system: args.system, port, signal: args.signal })) {
    text += piece;
    onText(text);
  }
  return text;
}

export async function tagToolLoop(hands: LoopHands, reply: string, args: TagLoopArgs): Promise<string> {
  let current = reply;
  let shown = stripTags(reply);
  for (let round = 1; round <= MAX_ROUNDS; round++) {
    if (round >= 3) args.focus?.();
    const { calls, issues } = parseTags(current);
    if (issues.length > 0) console.warn("[Quor Tools] XML parse issues:", issues);
    if (calls.length === 0) return round === 1 ? reply : shown;
    const stripped = stripTags(current);
    args.show(`${stripped}\n\n_Running: ${calls.map((c) => c.originalName).join(", ")}..._`);
    const outcome = await hands.executeCalls(calls);
    outcome.results.forEach((result, i) => {
      const to = given(calls[i].args, "to");
      if (result.tool === "send_imessage" && result.success && to !== undefined) {
        // the contact's mark is a nicety; the message itself was sent
        hands.wrappers.imessageMarkContacted(to).catch(() => undefined);
      }
    });
    const screenshot = hands.takePendingScreenshot();
    const followUp = followUpText(outcome.formatted);
    console.log(
      `[Quor Tools] XML tool loop round ${round}: follow-up prompt~${tokenEstimate(followUp)} tokens, results~${tokenEstimate(outcome.formatted)} tokens, num_ctx=${hands.models.contextSize()}`,
    );
    const user: ChatMessage = { role: "user", content: followUp };
    if (screenshot) user.images = [screenshot];
    const messages: ChatMessage[] = [{ role: "user", content: args.userText }, { role: "assistant", content: stripped }, user];
    const paint = (text: string) => args.show(joinTexts(stripped, text));
    let next: string;
    if (args.target === "cloud") {
      if (!args.cloudFollowUp) throw new Error("No session");
      next = await args.cloudFollowUp(messages, paint);
    } else {
      next = await localFollowUp(hands.models, messages, args, paint);
    }
    const nextStripped = stripTags(next);
    shown = nextStripped ? joinTexts(stripped, nextStripped) : resultAppendix(stripped, outcome.formatted);
    args.show(shown);
    current = next;
  }
  // The last round's tags no longer run; they only leave what is shown.
  return shown;
}
