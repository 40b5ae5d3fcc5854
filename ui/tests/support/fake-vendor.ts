// A stand-in for the vendor's Messages API on 127.0.0.1, written from the vendor's own pages on
// streaming and errors. It refuses what the API refuses (no or another key, no `anthropic-version`,
// a body that is not JSON, an unknown model, a browser request without the direct-access header)
// with the API's error records, and streams the API's events: `message_start`,
// `content_block_start`, `ping`, `content_block_delta` (`text_delta`, and `input_json_delta` for a
// tool block), `content_block_stop`, `message_delta`, `message_stop`, or an `error` event mid-way.
// A test scripts the next answers; without a script it answers "OK".
import type { ServerResponse } from "node:http";
import { FakeService, type ServiceRequest } from "./fake-service";

export const VENDOR_KEY = "sk-ant-test";
export const VENDOR_MODELS = new Set(["claude-sonnet-4-6", "claude-haiku-4-5", "claude-haiku-4-5-20251001", "claude-opus-4-6"]);

// How the API answers one request.
export type VendorScript =
  | {
      texts: string[];
      // A tool block after the text, streamed as `input_json_delta` pieces.
      toolJson?: string[];
      // An `error` event (overloaded, as the API sends under load) once this many text deltas went.
      errorAfter?: number;
      // The body ends once the deltas went, without `message_delta` and `message_stop`.
      endsEarly?: boolean;
      // The connection is torn down once the deltas went and this settles (the reader may first
      // take what came: a torn connection drops what the client had not read).
      breaks?: Promise<void>;
    }
  | { status: 400 | 401 | 403 | 404 | 429 | 500 | 529; type?: string; message?: string; headers?: Record<string, string> };

// The API's error types and messages for its statuses.
const ERRORS: Record<number, [string, string]> = {
  400: ["invalid_request_error", "Invalid request"],
  401: ["authentication_error", "invalid x-api-key"],
  403: ["permission_error", "Your API key does not have permission to use the specified resource."],
  404: ["not_found_error", "The requested resource could not be found."],
  429: ["rate_limit_error", "Number of request tokens has exceeded your per-minute rate limit"],
  500: ["api_error", "Internal server error"],
  529: ["overloaded_error", "Overloaded"],
};

let requestCount = 0;
const requestId = () => `req_011CStandIn${String(++requestCount).padStart(8, "0")}`;

export class FakeVendor extends FakeService {
  private scripts: VendorScript[] = [];

  // The answers of the next requests to /v1/messages, in order.
  script(...answers: VendorScript[]): void {
    this.scripts.push(...answers);
  }

  clearScripts(): void {
    this.scripts.length = 0;
  }

  protected answer(request: ServiceRequest, res: ServerResponse) {
    // The API answers a browser's pre-flight for its own headers.
    const origin = request.headers.origin;
    if (origin) {
      res.setHeader("Access-Control-Allow-Origin", origin);
      res.setHeader("Access-Control-Allow-Methods", "POST, OPTIONS");
      res.setHeader("Access-Control-Allow-Headers", request.headers["access-control-request-headers"] ?? "content-type, x-api-key, anthropic-version");
    }
    if (request.method === "OPTIONS") return void res.writeHead(204).end();
    // A route a test set answers instead, after the API's own refusals.
    const route = this.routes.get(request.path);
    if (request.path !== "/v1/messages") return void (route ? route(request, res) : refuse(res, 404, "not_found_error", "Not Found"));
    if (request.method !== "POST") return refuse(res, 405, "invalid_request_error", "Method Not Allowed");
    const refusal = this.refusal(request);
    if (refusal) return refuse(res, ...refusal);
    if (route) return route(request, res);
    const body = request.body as { stream?: unknown; model: string };
    const next = this.scripts.shift() ?? { texts: ["OK"] };
    if ("status" in next) {
      const [type, message] = ERRORS[next.status];
      return refuse(res, next.status, next.type ?? type, next.message ?? message, next.headers);
    }
    if (body.stream !== true) {
      const text = next.texts.join("");
      return void res
        .writeHead(200, { "Content-Type": "application/json", "request-id": requestId() })
        .end(JSON.stringify({ id: "msg_standin", type: "message", role: "assistant", model: body.model, content: [{ type: "text", text }], stop_reason: "end_turn", stop_sequence: null, usage: { input_tokens: 10, output_tokens: 1 } }));
    }
    stream(res, body.model, next);
  }

  // What the API refuses before it answers, in the order it checks.
  private refusal(request: ServiceRequest): [number, string, string] | null {
    const h = request.headers;
    if (h.origin && h["anthropic-dangerous-direct-browser-access"] !== "true") {
      return [401, "authentication_error", "CORS requests must set 'anthropic-dangerous-direct-browser-access' header"];
    }
    if (!h["x-api-key"]) return [401, "authentication_error", "x-api-key header is required"];
    if (h["x-api-key"] !== VENDOR_KEY) return [401, "authentication_error", "invalid x-api-key"];
    if (!h["anthropic-version"]) return [400, "invalid_request_error", "anthropic-version: header is required"];
    if (!String(h["content-type"] ?? "").startsWith("application/json")) return [400, "invalid_request_error", "Content-Type must be application/json"];
    const body = request.body as { model?: unknown; max_tokens?: unknown; messages?: unknown } | string | null;
    if (!body || typeof body !== "object") return [400, "invalid_request_error", "There was an issue with the body of your request: invalid JSON"];
    if (typeof body.max_tokens !== "number") return [400, "invalid_request_error", "max_tokens: Field required"];
    if (!Array.isArray(body.messages)) return [400, "invalid_request_error", "messages: Field required"];
    if (typeof body.model !== "string" || !VENDOR_MODELS.has(body.model)) return [404, "not_found_error", `model: ${String(body.model)}`];
    return null;
  }
}

function refuse(res: ServerResponse, status: number, type: string, message: string, headers: Record<string, string> = {}): void {
  const id = requestId();
  res
    .writeHead(status, { "Content-Type": "application/json", "request-id": id, ...headers })
    .end(JSON.stringify({ type: "error", error: { type, message }, request_id: id }));
}

function stream(res: ServerResponse, model: string, script: Extract<VendorScript, { texts: string[] }>): void {
  res.writeHead(200, { "Content-Type": "text/event-stream; charset=utf-8", "Cache-Control": "no-cache", "request-id": requestId() });
  const send = (data: Record<string, unknown>) => res.write(`event: ${String(data.type)}\ndata: ${JSON.stringify(data)}\n\n`);
  send({
    type: "message_start",
    message: { id: "msg_standin", type: "message", role: "assistant", model, content: [], stop_reason: null, stop_sequence: null, usage: { input_tokens: 25, output_tokens: 1 } },
  });
  send({ type: "content_block_start", index: 0, content_block: { type: "text", text: "" } });
  send({ type: "ping" });
  for (const [i, text] of script.texts.entries()) {
    if (script.errorAfter === i) break;
    send({ type: "content_block_delta", index: 0, delta: { type: "text_delta", text } });
  }
  if (script.errorAfter !== undefined) {
    send({ type: "error", error: { type: "overloaded_error", message: "Overloaded" } });
    return void res.end();
  }
  if (script.breaks) return void script.breaks.then(() => res.socket?.destroy());
  if (script.endsEarly) return void res.end();
  send({ type: "content_block_stop", index: 0 });
  if (script.toolJson) {
    send({ type: "content_block_start", index: 1, content_block: { type: "tool_use", id: "toolu_standin", name: "get_weather", input: {} } });
    for (const partial_json of script.toolJson) send({ type: "content_block_delta", index: 1, delta: { type: "input_json_delta", partial_json } });
    send({ type: "content_block_stop", index: 1 });
  }
  send({ type: "message_delta", delta: { stop_reason: script.toolJson ? "tool_use" : "end_turn", stop_sequence: null }, usage: { output_tokens: 15 } });
  send({ type: "message_stop" });
  res.end();
}
