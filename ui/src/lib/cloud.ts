// The cloud side of the chat: whether the maker's service is reachable, the route decision that
// picks local or cloud for one message, and the two cloud streams (the maker's proxy with the
// session's token, the vendor's Messages API with the user's own key).
import { parseJsonObject } from "./boundedJson";
import type { CloudConfig } from "./cloudConfig";
import { ENDPOINTS, serviceUrlOf, vendorMessagesUrl } from "./endpoints";
import { errorText, StreamCutError } from "./errors";
import type { Session } from "./session";
import { sseEvents } from "./sse";
import { tierForMode, TIERS } from "./tiers";

export type RoutePreference = "auto" | "local" | "cloud";

export interface Route {
  target: "local" | "cloud";
  model: string;
}

export const DEFAULT_CLOUD_MODEL = "claude-sonnet-4-6";
const DEFAULT_MAX_TOKENS = 4096;
const HEALTH_TIMEOUT_MS = 3000;

export const CLOUD_PHRASES = [
  "analyze",
  "compare",
  "research",
  "explain in depth",
  "write a detailed",
  "architecture",
  "design pattern",
  "trade-off",
  "pros and cons",
  "review this code",
  "security audit",
  "optimize",
  "refactor strategy",
  "summarize this paper",
  "synthesize",
  "best approach",
  "complex",
  "advanced",
  "deep dive",
  "thorough",
  "debug this",
  "why does",
  "how should i architect",
];

function browserOnline(): boolean {
  return typeof navigator === "undefined" || navigator.onLine !== false;
}

// Any answer of the health path, whatever its status, means the service is there. A request that
// fails means it is not: the browser's network flag says nothing about the service itself.
export async function isOnline(serviceBase: string): Promise<boolean> {
  if (!browserOnline()) return false;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new Error("Health check timed out")), HEALTH_TIMEOUT_MS);
  try {
    const response = await fetch(serviceUrlOf(serviceBase, ENDPOINTS.health), { signal: controller.signal });
    // Only frees the connection: a body that is already closed changes nothing.
    await response.body?.cancel().catch(() => undefined);
    return true;
  } catch {
    // Unreachable or timed out: the service counts as offline.
    return false;
  } finally {
    clearTimeout(timer);
  }
}

export function routeScore(text: string): number {
  const lower = text.toLowerCase();
  let score = CLOUD_PHRASES.filter((phrase) => lower.includes(phrase)).length;
  if (text.length > 500) score += 2;
  else if (text.length > 200) score += 1;
  return score;
}

export interface RouteChecks {
  online: () => Promise<boolean>;
  metalWarning: () => Promise<boolean>;
}

// Local or cloud for one message. It never fails: a failing check only removes the cloud rules.
// Without any cloud access a cloud route could not be served, so every rule that would name a
// cloud model without access stays local (the local server has no such model).
export async function decideRoute(
  text: string,
  mode: string,
  config: Pick<CloudConfig, "apiKey" | "model">,
  signedIn: boolean,
  preference: RoutePreference,
  checks: RouteChecks,
): Promise<Route> {
  const access = !!config.apiKey || signedIn;
  const score = routeScore(text);
  const modeModel = tierForMode(mode).model ?? TIERS.balanced.model!;
  const cloud: Route = { target: "cloud", model: config.model || DEFAULT_CLOUD_MODEL };
  const local = (model: string): Route => ({ target: "local", model });
  let reachable: boolean | null = null;
  const online = async () => {
    // A failed health check counts as offline.
    if (reachable === null) reachable = await checks.online().catch(() => false);
    return reachable;
  };
  // No answer about the warning counts as none.
  const warned = () => checks.metalWarning().catch(() => false);

  if (preference !== "local" && access && (await warned()) && (await online())) return cloud;
  if (preference === "local") return local(modeModel);
  if (preference === "cloud") return access && (await online()) ? cloud : local(modeModel);
  if (score > 3 && access && (await online())) return cloud;
  if (mode === "ask") return local(modeModel);
  if (mode === "plan") return local(TIERS.power.model!);
  if (mode === "autopilot") return local(score > 1 ? TIERS.power.model! : modeModel);
  return local(modeModel);
}

// ---- streams ---------------------------------------------------------------------------------

export interface CloudMessage {
  role: string;
  content: unknown;
}

// The cloud's messages carry images as content blocks, not the local server's `images` list: each
// image (a Base64 JPEG, such as a screenshot a tool took) goes as an image block before the text.
// Only role and content go: the APIs refuse fields they do not know.
export function toCloudMessages(messages: readonly { role: string; content: string; images?: string[] }[]): CloudMessage[] {
  return messages.map(({ role, content, images }) =>
    images && images.length > 0
      ? {
          role,
          content: [
            ...images.map((data) => ({ type: "image", source: { type: "base64", media_type: "image/jpeg", data } })),
            { type: "text", text: content },
          ],
        }
      : { role, content },
  );
}

export interface CloudStreamOptions {
  system?: string;
  signal?: AbortSignal;
}

function abortError(signal?: AbortSignal): unknown {
  return signal?.reason ?? new DOMException("Aborted", "AbortError");
}

function wait(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(abortError(signal));
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortError(signal));
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}

const CLOUD_ENDED_TEXT = "The cloud service ended the answer before it was finished";
const CLOUD_ERROR_TEXT = "The cloud service reported an error";

// A cloud request the service refused or could not be reached for: its text is the service's own
// words, meant for the user as it is (a cloud failure is no question about the local server).
export class CloudError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "CloudError";
  }
}

const record = (value: unknown): Record<string, unknown> | null =>
  value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;

// The words of the service's error record ({"type":"error","error":{"type":…,"message":…}}, or
// {"error":"…"}): the message, else the error's type; null when the value holds neither.
function errorWords(value: unknown): string | null {
  const error = record(value)?.error;
  if (typeof error === "string" && error) return error;
  const inner = record(error);
  if (typeof inner?.message === "string" && inner.message) return inner.message;
  if (typeof inner?.type === "string" && inner.type) return inner.type;
  return null;
}

// The standard reason of the statuses a service in front of the APIs answers with; the engine's
// own `statusText` is empty over HTTP/2.
const STATUS_REASONS: Record<number, string> = {
  400: "Bad Request",
  401: "Unauthorized",
  403: "Forbidden",
  404: "Not Found",
  408: "Request Timeout",
  413: "Payload Too Large",
  429: "Too Many Requests",
  500: "Internal Server Error",
  502: "Bad Gateway",
  503: "Service Unavailable",
  504: "Gateway Timeout",
  529: "Overloaded",
};

// A refused request's text: the service's words where its body is its error record, a JSON body
// of another shape as it is, else the status's reason. A body that is not JSON is a page of
// whatever stands in front of the service (a gateway's HTML), which says nothing as text.
async function refusalText(response: Response): Promise<string> {
  // An unreadable body leaves the status alone to name the failure.
  const text = await response.text().catch(() => "");
  const body = parseJsonObject(text);
  if (body) return errorWords(body) ?? text;
  return STATUS_REASONS[response.status] ?? (response.statusText || "Unknown error");
}

// The request, with a failure to reach the service said as such (the engine's own text, such as
// "Load failed", says nothing to the user); a cancel stays the cancel.
async function post(url: string, init: RequestInit, unreachable: string): Promise<Response> {
  try {
    return await fetch(url, init);
  } catch (error) {
    if (init.signal?.aborted || (error instanceof Error && error.name === "AbortError")) throw error;
    throw new CloudError(unreachable);
  }
}

// The text pieces of one streamed answer in the vendor's event format. Only a `message_stop` event
// (or, from the maker's proxy, its "[DONE]") ends it as an answer. An `error` event, or a body that
// ends or breaks before that, cuts it: what streamed is the caller's to keep, marked as cut, with
// the service's words. Data that is not JSON, or nests too deep, is skipped.
async function* answerTexts(body: ReadableStream<Uint8Array>, doneEnds: boolean, signal?: AbortSignal): AsyncGenerator<string> {
  try {
    for await (const { event: name, data } of sseEvents(body, signal)) {
      if (data === "[DONE]") {
        if (doneEnds) return;
        break;
      }
      const event = parseJsonObject(data);
      const type = typeof event?.type === "string" ? event.type : name;
      if (type === "error") throw new StreamCutError("error", errorWords(event) ?? CLOUD_ERROR_TEXT);
      if (type === "message_stop") return;
      if (type !== "content_block_delta") continue;
      // Tool input (`input_json_delta`) and thinking are no text of the answer.
      const delta = record(event?.delta);
      if ((delta?.type === undefined || delta.type === "text_delta") && typeof delta?.text === "string" && delta.text) yield delta.text;
    }
  } catch (error) {
    if (error instanceof StreamCutError || signal?.aborted) throw error;
    // A body that breaks in the middle is the service gone, not our cancel.
    throw new StreamCutError("ended", CLOUD_ENDED_TEXT + ": " + errorText(error, "the connection closed"));
  }
  throw new StreamCutError("ended", CLOUD_ENDED_TEXT);
}

function requestBody(messages: CloudMessage[], config: Partial<CloudConfig>, system: string | undefined): Record<string, unknown> {
  const body: Record<string, unknown> = {
    model: config.model || DEFAULT_CLOUD_MODEL,
    max_tokens: config.maxTokens || DEFAULT_MAX_TOKENS,
  };
  if (system) body.system = system;
  body.messages = messages;
  return body;
}

const PROXY_ATTEMPTS = 3;
const PROXY_UNREACHABLE_TEXT = "Could not reach the cloud proxy";
const VENDOR_UNREACHABLE_TEXT = "Could not reach the Claude API";

// Where the proxy is and the page's one session, whose single refresh the stream shares with the
// service client.
export interface ProxyTarget {
  serviceBase: string;
  session: Pick<Session, "tokens">;
}

// The maker's proxy. A 401 on the first attempt refreshes the session once and repeats at once;
// a 429 waits (retry-after, else 2 s then 4 s) and a 5xx waits (1 s then 2 s) before the next of
// at most three attempts.
export async function* proxyStream(
  target: ProxyTarget,
  messages: CloudMessage[],
  token: string,
  config: Partial<CloudConfig>,
  options: CloudStreamOptions = {},
): AsyncGenerator<string> {
  const { signal, system } = options;
  const payload = JSON.stringify(requestBody(messages, config, system));
  let bearer = token;
  const send = () =>
    post(
      serviceUrlOf(target.serviceBase, ENDPOINTS.chatStream),
      {
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: `Bearer ${bearer}` },
        body: payload,
        signal,
      },
      PROXY_UNREACHABLE_TEXT,
    );
  for (let attempt = 0; attempt < PROXY_ATTEMPTS; attempt++) {
    if (signal?.aborted) throw new Error("Aborted");
    let response = await send();
    if (response.status === 401 && attempt === 0) {
      // No stored refresh token, an unreadable secure store or a failed refresh leave the 401,
      // which is reported below.
      const fresh = await target.session.tokens().refresh().catch(() => null);
      if (fresh) {
        // Only frees the connection: a body that is already closed changes nothing.
        await response.body?.cancel().catch(() => undefined);
        bearer = fresh;
        response = await send();
      }
    }
    if (response.ok) {
      if (!response.body) throw new CloudError("No response stream");
      yield* answerTexts(response.body, true, signal);
      return;
    }
    const last = attempt === PROXY_ATTEMPTS - 1;
    if (response.status === 429 && !last) {
      // Only frees the connection: a body that is already closed changes nothing.
      await response.body?.cancel().catch(() => undefined);
      const after = Number(response.headers.get("retry-after"));
      const seconds = Number.isFinite(after) && after > 0 ? after : 2 * 2 ** attempt;
      console.warn(`[Quor Cloud] Rate limited (429). Retrying in ${seconds}s (attempt ${attempt + 1}/${PROXY_ATTEMPTS})`);
      await wait(seconds * 1000, signal);
      continue;
    }
    if (response.status >= 500 && !last) {
      // Only frees the connection: a body that is already closed changes nothing.
      await response.body?.cancel().catch(() => undefined);
      const seconds = 2 ** attempt;
      console.warn(`[Quor Cloud] Server error (${response.status}). Retrying in ${seconds}s (attempt ${attempt + 1}/${PROXY_ATTEMPTS})`);
      await wait(seconds * 1000, signal);
      continue;
    }
    throw new CloudError(`Cloud proxy error (${response.status}): ${await refusalText(response)}`);
  }
}

// The headers of every request to the vendor's Messages API with the user's key: the chat's
// stream and the settings' key test send the same, so a key that passes the test is accepted by
// the stream too.
export function vendorHeaders(apiKey: string): Record<string, string> {
  return {
    "Content-Type": "application/json",
    "x-api-key": apiKey,
    "anthropic-version": "2023-06-01",
    "anthropic-beta": "prompt-caching-2024-07-31",
    "anthropic-dangerous-direct-browser-access": "true",
  };
}

// The vendor's Messages API with the user's key: one attempt; the system text is sent as one
// cached text block.
export async function* vendorStream(
  vendorBase: string,
  messages: CloudMessage[],
  config: Pick<CloudConfig, "apiKey"> & Partial<CloudConfig>,
  options: CloudStreamOptions = {},
): AsyncGenerator<string> {
  const { signal, system } = options;
  const body: Record<string, unknown> = {
    model: config.model || DEFAULT_CLOUD_MODEL,
    max_tokens: config.maxTokens || DEFAULT_MAX_TOKENS,
    stream: true,
  };
  if (system) body.system = [{ type: "text", text: system, cache_control: { type: "ephemeral" } }];
  body.messages = messages;
  const response = await post(
    vendorMessagesUrl(vendorBase),
    { method: "POST", headers: vendorHeaders(config.apiKey), body: JSON.stringify(body), signal },
    VENDOR_UNREACHABLE_TEXT,
  );
  if (!response.ok) throw new CloudError(`Claude API error (${response.status}): ${await refusalText(response)}`);
  if (!response.body) throw new CloudError("No response stream");
  // The vendor's stream has no "[DONE]": only its `message_stop` ends an answer.
  yield* answerTexts(response.body, false, signal);
}
