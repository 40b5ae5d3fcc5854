// Client of the local inference servers, spoken to directly over loopback HTTP. The page builds
// one client from the servers' address it is given; every model-server URL is made here.
import { callCommand, errorText, isShell } from "./bridge";
import { ENDPOINTS, serviceUrlOf } from "./endpoints";
import type { InferenceServerAddress } from "./inferenceServer";
import type { Secrets } from "./secrets";

export const DEFAULT_MODEL = "gemma4:e4b";
export const OLLAMA_WEB_ADDRESS = "https://ollama.com";

// The context size until the machine's RAM is known.
const FIRST_CONTEXT_SIZE = 4096;

export function contextSizeForRam(ramGB: number): number {
  if (ramGB >= 24) return 16384;
  if (ramGB >= 16) return 8192;
  if (ramGB >= 12) return 4096;
  return 2048;
}

// ---- records --------------------------------------------------------------------------------

export interface ChatMessage {
  role: "system" | "user" | "assistant" | "tool";
  content: string;
  images?: string[];
  tool_calls?: unknown[];
  // On a "tool" message: the call it answers.
  tool_name?: string;
  tool_call_id?: string;
}

export interface ToolCallEvent {
  type: "tool_call";
  id?: string;
  function: { name: string; arguments: Record<string, unknown> };
}

export type StreamEvent = { type: "text"; content: string } | ToolCallEvent | { type: "done" };

export interface ChatOptions {
  model?: string;
  temperature?: number;
  top_p?: number;
  contextSize?: number;
  system?: string;
  signal?: AbortSignal;
  tools?: unknown[];
  port?: number;
  background?: boolean;
}

export interface GenerateOptions {
  model?: string;
  temperature?: number;
  system?: string;
  signal?: AbortSignal;
  port?: number;
}

export interface ServerStatus {
  serverOnline: boolean;
  modelReady: boolean;
  error?: string;
}

export interface ModelTestResult {
  ok: boolean;
  workingModel?: string;
  error?: string;
}

export interface ModelEntry {
  name: string;
  [key: string]: unknown;
}

// ---- helpers --------------------------------------------------------------------------------

// Waits, and fails at once with the signal's reason when it is cancelled meanwhile.
function sleep(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(signal.reason);
    const onAbort = () => {
      clearTimeout(timer);
      reject(signal!.reason);
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}

// A signal cancelled by the caller's signal or after `ms`, whichever comes first. The time-out's
// reason says "timeout" so callers that look for it in the message find it.
function deadline(ms: number | null, outer?: AbortSignal): { signal: AbortSignal; done: () => void; cancel: () => void } {
  const controller = new AbortController();
  const onAbort = () => controller.abort(outer!.reason);
  if (outer?.aborted) controller.abort(outer.reason);
  else outer?.addEventListener("abort", onAbort, { once: true });
  const timer =
    ms === null ? undefined : setTimeout(() => controller.abort(new Error(`Request timeout after ${ms / 1000}s`)), ms);
  return {
    signal: controller.signal,
    cancel: () => controller.abort(new DOMException("The reader stopped", "AbortError")),
    done: () => {
      if (timer !== undefined) clearTimeout(timer);
      outer?.removeEventListener("abort", onAbort);
    },
  };
}

// A signal cancelled by the caller's signal, or once `ms` pass without a call of `touch`.
function idleBound(ms: number, outer?: AbortSignal) {
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  let idle = false;
  const onAbort = () => controller.abort(outer!.reason);
  if (outer?.aborted) controller.abort(outer.reason);
  else outer?.addEventListener("abort", onAbort, { once: true });
  const touch = () => {
    clearTimeout(timer);
    if (controller.signal.aborted) return;
    timer = setTimeout(() => {
      idle = true;
      controller.abort(new Error(`Request timeout after ${ms / 1000}s without an answer`));
    }, ms);
  };
  touch();
  return {
    signal: controller.signal,
    touch,
    idled: () => idle,
    cancel: () => controller.abort(new DOMException("The reader stopped", "AbortError")),
    done: () => {
      clearTimeout(timer);
      outer?.removeEventListener("abort", onAbort);
    },
  };
}

function isAbort(error: unknown, signal?: AbortSignal): boolean {
  return signal?.aborted === true || (error instanceof Error && error.name === "AbortError");
}

// Splits a byte stream into its lines, each given as soon as its piece is read; a partial last
// line waits for the next piece.
async function* lines(body: ReadableStream<Uint8Array>): AsyncGenerator<string> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let buffer = "";
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      buffer += decoder.decode(value, { stream: true });
      // One cut of the rest per piece, not one per line: a piece can hold many lines.
      let start = 0;
      let newline: number;
      while ((newline = buffer.indexOf("\n", start)) >= 0) {
        const line = buffer.slice(start, newline);
        start = newline + 1;
        yield line;
      }
      buffer = buffer.slice(start);
    }
    buffer += decoder.decode();
    if (buffer) yield buffer;
  } finally {
    reader.releaseLock();
  }
}

function parseLine(line: string): Record<string, unknown> | null {
  if (!line.trim()) return null;
  try {
    const value = JSON.parse(line);
    return value && typeof value === "object" ? (value as Record<string, unknown>) : null;
  } catch {
    // not JSON: the caller skips the line
    return null;
  }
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

// ---- history trimming ------------------------------------------------------------------------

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

// How a streamed pull ended. The server reports a failed pull inside the stream as an `error`
// line (an unknown model, a lost registry connection), with HTTP 200: that is a failure, never a
// finished download.
export type PullOutcome =
  | { kind: "success" } // a "success" line came
  | { kind: "ended" } // the stream ended without one
  | { kind: "error"; message: string } // an `error` line came
  | { kind: "http"; status: number }
  | { kind: "network"; message: string }
  | { kind: "aborted" };

export interface PullOptions {
  signal?: AbortSignal;
  onProgress?: (status: string, completed?: number, total?: number) => void;
}

// A pull's percentage from one progress line: only when both counts are there.
export function pullPercent(completed?: number, total?: number): number | null {
  if (typeof completed !== "number" || typeof total !== "number" || total <= 0) return null;
  return Math.round((completed / total) * 100);
}

// A long answer at a local model's pace takes many minutes: only the time without any new line
// from the server is bounded, never the whole answer.
const CHAT_IDLE_MS = 300_000;
const STREAM_ENDED_TEXT = "The model server ended the answer before it was finished";
const STREAM_IDLE_TEXT = `No new text came from the model server for ${CHAT_IDLE_MS / 1000} s`;

// A streamed answer that began and then failed: the server's `error` line ("error"), an end
// without the `done` line or a connection lost mid-answer ("ended"), or no new line within the
// idle time ("idle"). What streamed before it is the caller's to keep, marked as cut.
export class StreamCutError extends Error {
  constructor(
    readonly kind: "error" | "ended" | "idle",
    message: string,
  ) {
    super(message);
    this.name = "StreamCutError";
  }
}

// The server words its errors as {"error": "..."}: the user reads the words, not the JSON. A body
// of any other shape is given as it is.
export function serverErrorText(body: string): string {
  try {
    const value = JSON.parse(body) as unknown;
    if (value && typeof value === "object" && "error" in value) {
      const error = (value as { error: unknown }).error;
      if (typeof error === "string" && error.trim()) return error;
      if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
        return (error as { message: string }).message;
      }
    }
  } catch {
    // not JSON: the body is the text
  }
  return body;
}
const ATTEMPTS = 3;
const TEST_TIMEOUT_MS = 120_000;

export interface ModelClientOptions {
  // Whether background model work may fall back to the maker's cloud: data leaves the machine
  // only once the user has switched the cloud on, so without an answer it is off. Asked at each
  // fallback, so switching it off holds at once. A session is needed as well.
  cloudFallbackAllowed?: () => boolean;
  // The maker's service the fallback goes to; a client without one has no cloud fallback.
  serviceBase?: string;
  // Where the session's token is read for the fallback; a client without them is signed out.
  secrets?: Pick<Secrets, "authTokens" | "peekAuthTokens">;
}

export interface ModelClient {
  readonly address: InferenceServerAddress;
  // The server of a tier: the main server serves the largest model, the smaller tiers their own.
  portForTier(tier: string): number;
  // The servers a send may fall back to when the tier's own is not reachable, best first.
  readonly fallbackPorts: readonly number[];
  contextSize(): number;
  // Sets the context size from the machine's RAM; a RAM of 0 (unknown) leaves it alone.
  setContextSizeFromRam(ramGB: number): number | null;
  // One request to the main server as the caller words it; the caller reads the answer.
  request(path: string, init?: RequestInit): Promise<Response>;
  chatStream(messages: ChatMessage[], options?: ChatOptions): AsyncGenerator<StreamEvent>;
  chatText(messages: ChatMessage[], options?: ChatOptions): AsyncGenerator<string>;
  generate(prompt: string, options?: GenerateOptions): Promise<string>;
  listModels(): Promise<ModelEntry[]>;
  serverStatus(): Promise<ServerStatus>;
  isServerOnline(): Promise<boolean>;
  // One non-streamed chat request; `fetcher` is there for callers whose tests answer without a
  // server.
  chatOnce(body: Record<string, unknown>, signal?: AbortSignal, fetcher?: typeof fetch): Promise<Response>;
  deleteModel(name: string): Promise<void>;
  pullModelStream(name: string, options?: PullOptions): Promise<PullOutcome>;
  pullModel(name: string, progress: (status: string, completed?: number, total?: number) => void, signal?: AbortSignal): Promise<boolean>;
  testModel(model?: string): Promise<ModelTestResult>;
  // Whether the backend warns that the local models cannot run on this machine's GPU; asked once.
  metalWarning(): Promise<boolean>;
}

export function createModelClient(address: InferenceServerAddress, options: ModelClientOptions = {}): ModelClient {
  const cloudFallbackAllowed = options.cloudFallbackAllowed ?? (() => false);
  let contextSize = FIRST_CONTEXT_SIZE;
  let metal: Promise<boolean> | null = null;

  function base(port: number = address.mainPort): string {
    return `http://${address.host}:${port}`;
  }

  function portForTier(tier: string): number {
    switch (tier) {
      case "balanced":
        return address.balancedPort;
      case "nano":
      case "fast":
        return address.smallPort;
      default:
        return address.mainPort;
    }
  }

  function setContextSizeFromRam(ramGB: number): number | null {
    if (!(typeof ramGB === "number" && ramGB > 0)) return null;
    contextSize = contextSizeForRam(ramGB);
    return contextSize;
  }

  function request(path: string, init?: RequestInit): Promise<Response> {
    return fetch(base() + path, init);
  }

  function metalWarning(): Promise<boolean> {
    if (!metal) {
      metal = isShell()
        ? callCommand<string>("check_ollama_warning")
            .then((text) => typeof text === "string" && text.trim() !== "")
            // No answer about the warning: route as if there were none.
            .catch(() => false)
        : Promise.resolve(false);
    }
    return metal;
  }

  async function* chatStream(messages: ChatMessage[], options: ChatOptions = {}): AsyncGenerator<StreamEvent> {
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
    const payload = JSON.stringify(body);

    const { signal, touch, idled, done, cancel } = idleBound(CHAT_IDLE_MS, options.signal);
    // Once the answer has begun, how it ends decides whether it is an answer at all.
    let begun = false;
    try {
      let response: Response | null = null;
      for (let attempt = 0; attempt < ATTEMPTS; attempt++) {
        if (attempt > 0) {
          const seconds = 8 * attempt;
          console.warn(`[Quor Ollama] /api/chat 500 — retrying (${attempt}/2, waiting ${seconds}s)...`);
          await sleep(seconds * 1000, signal);
          // Our own wait is not the server's silence.
          touch();
        }
        const answer = await fetch(`${base(options.port)}/api/chat`, {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: payload,
          signal,
        });
        if (answer.ok) {
          response = answer;
          break;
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
      if (!response?.body) throw new Error("No response stream");
      begun = true;

      for await (const line of lines(response.body)) {
        touch();
        const object = parseLine(line);
        if (!object) continue;
        // The server reports a failure after the answer began as a line of its own, with the
        // status already sent as 200.
        if (typeof object.error === "string" || (object.error && typeof object.error === "object")) {
          throw new StreamCutError("error", serverErrorText(JSON.stringify({ error: object.error })));
        }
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
            yield event;
          }
        }
        if (typeof message.content === "string" && message.content !== "") yield { type: "text", content: message.content };
        if (object.done === true) {
          yield { type: "done" };
          return;
        }
      }
      throw new StreamCutError("ended", STREAM_ENDED_TEXT);
    } catch (error) {
      if (error instanceof StreamCutError || !begun || options.signal?.aborted) throw error;
      // A body that stops in the middle is the server gone (or silent too long), not our cancel.
      if (idled()) throw new StreamCutError("idle", STREAM_IDLE_TEXT);
      throw new StreamCutError("ended", STREAM_ENDED_TEXT + ": " + errorText(error, "the connection closed"));
    } finally {
      done();
      // A caller that stops reading early must not leave the request open.
      cancel();
    }
  }

  async function* chatText(messages: ChatMessage[], options: ChatOptions = {}): AsyncGenerator<string> {
    for await (const event of chatStream(messages, options)) {
      if (event.type === "text") yield event.content;
      else if (event.type === "tool_call") yield `\n__TOOL_CALL__${event.function.name}__\n`;
      else return;
    }
  }

  async function cloudFallback(prompt: string, system: string | undefined, signal?: AbortSignal): Promise<string> {
    const serviceBase = options.serviceBase;
    if (!serviceBase || !cloudFallbackAllowed()) throw new Error("Cloud is not enabled");
    const secrets = options.secrets;
    const token = secrets ? (secrets.peekAuthTokens() ?? (await secrets.authTokens()))?.accessToken : null;
    if (!token) throw new Error("Not signed in");
    const body: Record<string, unknown> = { model: "claude-haiku-4-5-20251001", max_tokens: 512 };
    if (system) body.system = system;
    body.messages = [{ role: "user", content: prompt }];
    const response = await fetch(serviceUrlOf(serviceBase, ENDPOINTS.chatStream), {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
      body: JSON.stringify(body),
      signal,
    });
    if (!response.ok) throw new Error(`Cloud error: ${response.status}`);
    if (!response.body) throw new Error("No stream");
    let text = "";
    for await (const line of lines(response.body)) {
      if (!line.startsWith("data: ")) continue;
      const data = line.slice(6).trim();
      if (data === "[DONE]") break;
      try {
        const event = JSON.parse(data) as { type?: string; delta?: { text?: unknown } };
        if (event?.type === "content_block_delta" && typeof event.delta?.text === "string") text += event.delta.text;
      } catch {
        // not JSON: skipped
      }
    }
    return text;
  }

  async function generate(prompt: string, options: GenerateOptions = {}): Promise<string> {
    const body = JSON.stringify({
      model: options.model ?? DEFAULT_MODEL,
      prompt,
      system: options.system,
      stream: false,
      options: { temperature: options.temperature ?? 0.7 },
    });
    let failure: unknown = null;
    for (let attempt = 0; attempt < ATTEMPTS; attempt++) {
      if (attempt > 0) {
        const seconds = 8 * attempt;
        console.warn(`[Quor Ollama] generate() 500 — retrying (${attempt}/2, waiting ${seconds}s)...`);
        await sleep(seconds * 1000, options.signal);
      }
      try {
        const response = await fetch(`${base(options.port)}/api/generate`, {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body,
          signal: options.signal,
        });
        if (!response.ok) throw new Error(`Ollama error: ${response.status}`);
        const answer = (await response.json()) as { response?: unknown };
        return typeof answer?.response === "string" ? answer.response : "";
      } catch (error) {
        // A cancelled call is over: no retry, no crash flag, no cloud.
        if (isAbort(error, options.signal)) throw error;
        failure = error;
      }
    }

    console.warn("[Quor Ollama] generate() local exhausted, trying cloud fallback...");
    const hint = failure instanceof Error && failure.message ? failure.message : "unknown";
    // The flag only informs the next set-up check; the cloud fallback goes on without it.
    if (isShell()) await callCommand("flag_ollama_crash", { errorHint: `generate:${hint}` }).catch(() => undefined);
    try {
      const text = await cloudFallback(prompt, options.system, options.signal);
      console.log(`[Quor Ollama] Cloud fallback succeeded (${text.length} chars)`);
      return text;
    } catch (error) {
      console.error("[Quor Ollama] Cloud fallback also failed:", errorText(error));
      throw new Error("Local Ollama and cloud fallback both failed");
    }
  }

  async function getTags(ms: number): Promise<Response> {
    const { signal, done } = deadline(ms);
    try {
      return await fetch(`${base()}/api/tags`, { signal });
    } finally {
      done();
    }
  }

  async function listModels(): Promise<ModelEntry[]> {
    try {
      const response = await getTags(5000);
      if (!response.ok) return [];
      const body = (await response.json()) as { models?: unknown };
      return Array.isArray(body?.models) ? (body.models as ModelEntry[]) : [];
    } catch {
      // no server or an unreadable list: the list is empty, which is all a caller here can use
      return [];
    }
  }

  async function serverStatus(): Promise<ServerStatus> {
    try {
      const response = await getTags(2000);
      if (!response.ok) return { serverOnline: false, modelReady: false };
      // An unreadable list counts as no models.
      const body = (await response.json().catch(() => ({}))) as { models?: unknown };
      const models = Array.isArray(body?.models) ? body.models : [];
      if (models.length === 0) return { serverOnline: true, modelReady: false, error: "No models installed" };
      return { serverOnline: true, modelReady: true };
    } catch {
      // no answer: the server counts as offline
      return { serverOnline: false, modelReady: false };
    }
  }

  async function isServerOnline(): Promise<boolean> {
    return (await serverStatus()).serverOnline;
  }

  function chatOnce(body: Record<string, unknown>, signal?: AbortSignal, fetcher: typeof fetch = fetch): Promise<Response> {
    return fetcher(`${base()}/api/chat`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
      signal,
    });
  }

  // Deletes go to the main server. A refusal (an unknown name, a server error) is a failure too,
  // not only a request that never arrived.
  async function deleteModel(name: string): Promise<void> {
    const response = await fetch(`${base(address.mainPort)}/api/delete`, {
      method: "DELETE",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ name }),
    });
    if (!response.ok) throw new Error(`Ollama error (${response.status})`);
  }

  // Pulls a model with progress: the answer's NDJSON lines are read as they come (a line split
  // across chunks waits for its end; blank and unreadable lines are skipped). Cancelling the signal
  // aborts the request itself.
  async function pullModelStream(name: string, options: PullOptions = {}): Promise<PullOutcome> {
    const { signal, onProgress } = options;
    let response: Response;
    try {
      response = await fetch(`${base()}/api/pull`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ name, stream: true }),
        signal,
      });
    } catch (error) {
      return isAbort(error, signal) ? { kind: "aborted" } : { kind: "network", message: errorText(error) };
    }
    if (!response.ok) {
      // Only frees the connection: a body that is already closed changes nothing.
      await response.body?.cancel().catch(() => undefined);
      return { kind: "http", status: response.status };
    }
    if (!response.body) return { kind: "ended" };
    try {
      for await (const line of lines(response.body)) {
        const object = parseLine(line);
        if (!object) continue;
        if (object.error !== undefined && object.error !== null) {
          // Only frees the connection: a body that is already closed changes nothing.
          await response.body.cancel().catch(() => undefined);
          return { kind: "error", message: typeof object.error === "string" ? object.error : JSON.stringify(object.error) };
        }
        const status = typeof object.status === "string" ? object.status : "";
        const completed = typeof object.completed === "number" ? object.completed : undefined;
        const total = typeof object.total === "number" ? object.total : undefined;
        onProgress?.(status, completed, total);
        if (status === "success") return { kind: "success" };
      }
      return { kind: "ended" };
    } catch (error) {
      return isAbort(error, signal) ? { kind: "aborted" } : { kind: "network", message: errorText(error) };
    }
  }

  async function pullModel(
    name: string,
    progress: (status: string, completed?: number, total?: number) => void,
    signal?: AbortSignal,
  ): Promise<boolean> {
    const outcome = await pullModelStream(name, { onProgress: progress, signal });
    return outcome.kind === "success" || outcome.kind === "ended";
  }

  async function testModel(model?: string): Promise<ModelTestResult> {
    try {
      const warning = isShell() ? await callCommand<string>("check_ollama_warning") : "";
      if (typeof warning === "string" && warning.trim() !== "") {
        console.log("[Quor] Model test skipped — M5 Metal bug detected, using cloud fallback");
        return { ok: false, error: "metal_compat" };
      }
    } catch {
      // no answer about the warning: test the model anyway
    }

    const chosen = model || (await listModels())[0]?.name;
    if (!chosen) return { ok: false, error: "No models installed" };

    let error = "Unknown error";
    for (let attempt = 0; attempt < ATTEMPTS; attempt++) {
      if (attempt > 0) await sleep(5000 * attempt);
      const { signal, done } = deadline(TEST_TIMEOUT_MS);
      try {
        const response = await chatOnce(
          { model: chosen, messages: [{ role: "user", content: "hi" }], stream: false, options: { num_ctx: 2048, num_predict: 1 } },
          signal,
        );
        if (response.ok) {
          // Only frees the connection: a body that is already closed changes nothing.
          await response.body?.cancel().catch(() => undefined);
          return { ok: true, workingModel: chosen };
        }
        // An unreadable body leaves the status alone to name the failure.
        const text = await response.text().catch(() => "");
        error = text.includes("model failed to load")
          ? "Model failed to load — Ollama has a known Metal compatibility issue on some GPUs. Switch to Cloud mode or check " +
            OLLAMA_WEB_ADDRESS +
            " for updates."
          : `Ollama error: ${response.status}`;
      } catch (failure) {
        const message = failure instanceof Error ? failure.message : typeof failure === "string" ? failure : "";
        const name = failure instanceof Error ? failure.name : "";
        error = /aborted|AbortError|timeout/.test(`${message} ${name}`)
          ? "Model loading timed out — Ollama may still be starting. Will retry automatically."
          : message || "Unknown error";
      } finally {
        done();
      }
    }
    return { ok: false, error };
  }

  return {
    address,
    portForTier,
    fallbackPorts: Object.freeze([address.balancedPort, address.mainPort, address.smallPort]),
    contextSize: () => contextSize,
    setContextSizeFromRam,
    request,
    chatStream,
    chatText,
    generate,
    listModels,
    serverStatus,
    isServerOnline,
    chatOnce,
    deleteModel,
    pullModelStream,
    pullModel,
    testModel,
    metalWarning,
  };
}
