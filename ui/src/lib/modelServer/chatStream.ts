// The streamed chat of a local server: the request as the server reads it, the retries before the
// answer begins, and the answer's lines as events, with how a begun answer may end.
import { errorText, StreamCutError } from "../errors";
import { lines, parseLine } from "./lines";
import { ATTEMPTS, DEFAULT_MODEL, serverErrorText, type ChatMessage, type ChatOptions, type StreamEvent, type ToolCallEvent } from "./records";
import { idleBound, sleep } from "./signals";

// A long answer at a local model's pace takes many minutes: only the time without any new line
// from the server is bounded, never the whole answer.
const CHAT_IDLE_MS = 300_000;
const STREAM_ENDED_TEXT = "The model server ended the answer before it was finished";
const STREAM_IDLE_TEXT = `No new text came from the model server for ${CHAT_IDLE_MS / 1000} s`;

export function trimHistory(messages: ChatMessage[], context: number): ChatMessage[] {
  const characters = messages.reduce((sum, m) => sum + (m.content?.length ?? 0), 0);
  const estimate = Math.ceil(characters / 4);
  const cap = Math.floor(0.85 * context);
  const others = messages.filter((m) => m.role !== "system");
  if (estimate <= cap || others.length <= 6) return messages;
  const keep = new Set<ChatMessage>([...others.slice(0, 2), ...others.slice(-4)]);
  console.log(`[Quor] Token budget: est. ${estimate} tokens > ${cap} cap. Trimming history.`);
  return messages.filter((m) => m.role === "system" || keep.has(m));
}

// The request's body: the system text first, the history trimmed to the context, and the
// background's smaller limits only for background work.
export function chatPayload(messages: ChatMessage[], options: ChatOptions, contextSize: number): string {
  const background = options.background === true;
  const context = options.contextSize ?? (background ? Math.min(contextSize, 2048) : contextSize);
  const withSystem: ChatMessage[] = options.system ? [{ role: "system", content: options.system }, ...messages] : messages;
  const sent = trimHistory(withSystem, context);

  const requestOptions: Record<string, unknown> = { temperature: options.temperature ?? 0.7 };
  if (options.top_p !== undefined) requestOptions.top_p = options.top_p;
  requestOptions.num_ctx = context;
  if (background) {
    requestOptions.num_batch = 256;
    requestOptions.num_predict = 1024;
  }
  const body: Record<string, unknown> = {
    model: options.model ?? DEFAULT_MODEL,
    messages: sent,
    stream: true,
    keep_alive: -1,
    options: requestOptions,
  };
  if (options.tools && options.tools.length > 0) body.tools = options.tools;
  return JSON.stringify(body);
}

function toolArguments(value: unknown): Record<string, unknown> {
  if (value && typeof value === "object" && !Array.isArray(value)) return value as Record<string, unknown>;
  if (typeof value === "string") {
    try {
      const parsed = JSON.parse(value);
      if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) return parsed as Record<string, unknown>;
    } catch {
      // not JSON: no arguments
    }
  }
  return {};
}

// The events of one answer line, in the order the caller acts on them: the tool calls, the text,
// then the end.
export function lineEvents(object: Record<string, unknown>): StreamEvent[] {
  // The server reports a failure after the answer began as a line of its own, with the status
  // already sent as 200.
  if (typeof object.error === "string" || (object.error && typeof object.error === "object")) {
    throw new StreamCutError("error", serverErrorText(JSON.stringify({ error: object.error })));
  }
  const events: StreamEvent[] = [];
  const message = (object.message ?? {}) as { content?: unknown; tool_calls?: unknown };
  if (Array.isArray(message.tool_calls)) {
    for (const call of message.tool_calls as { id?: unknown; function?: { name?: unknown; arguments?: unknown } }[]) {
      const event: ToolCallEvent = {
        type: "tool_call",
        function: {
          name: typeof call?.function?.name === "string" ? call.function.name : "",
          arguments: toolArguments(call?.function?.arguments),
        },
      };
      if (typeof call?.id === "string") event.id = call.id;
      events.push(event);
    }
  }
  if (typeof message.content === "string" && message.content !== "") events.push({ type: "text", content: message.content });
  if (object.done === true) events.push({ type: "done" });
  return events;
}

// Posts the request until an answer begins: a 500 is tried again after 8 s, then 16 s; any other
// refusal fails at once with the server's words.
async function openChat(url: string, payload: string, bound: { signal: AbortSignal; touch: () => void }): Promise<ReadableStream<Uint8Array>> {
  for (let attempt = 0; attempt < ATTEMPTS; attempt++) {
    if (attempt > 0) {
      const seconds = 8 * attempt;
      console.warn(`[Quor Ollama] /api/chat 500 — retrying (${attempt}/2, waiting ${seconds}s)...`);
      await sleep(seconds * 1000, bound.signal);
      // Our own wait is not the server's silence.
      bound.touch();
    }
    const answer = await fetch(url, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: payload,
      signal: bound.signal,
    });
    if (answer.ok) {
      if (!answer.body) break;
      return answer.body;
    }
    if (answer.status === 500 && attempt < ATTEMPTS - 1) {
      // Only frees the connection: a body that is already closed changes nothing.
      await answer.body?.cancel().catch(() => undefined);
      continue;
    }
    // An unreadable body still leaves the status in the error.
    const text = await answer.text().catch(() => "Unknown error");
    throw new Error(`Ollama error (${answer.status}): ${serverErrorText(text)}`);
  }
  throw new Error("No response stream");
}

// One streamed answer from the chat path at `url`.
export async function* streamChat(url: string, payload: string, outer?: AbortSignal): AsyncGenerator<StreamEvent> {
  const { signal, touch, idled, done, cancel } = idleBound(CHAT_IDLE_MS, outer);
  // Once the answer has begun, how it ends decides whether it is an answer at all.
  let begun = false;
  try {
    const body = await openChat(url, payload, { signal, touch });
    begun = true;
    for await (const line of lines(body)) {
      touch();
      const object = parseLine(line);
      if (!object) continue;
      for (const event of lineEvents(object)) {
        yield event;
        if (event.type === "done") return;
      }
    }
    throw new StreamCutError("ended", STREAM_ENDED_TEXT);
  } catch (error) {
    if (error instanceof StreamCutError || !begun || outer?.aborted) throw error;
    // A body that stops in the middle is the server gone (or silent too long), not our cancel.
    if (idled()) throw new StreamCutError("idle", STREAM_IDLE_TEXT);
    throw new StreamCutError("ended", STREAM_ENDED_TEXT + ": " + errorText(error, "the connection closed"));
  } finally {
    done();
    // A caller that stops reading early must not leave the request open.
    cancel();
  }
}
