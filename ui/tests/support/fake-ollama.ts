// A fake inference server on 127.0.0.1 and a port of its own choosing. Answers /api/tags,
// streamed /api/chat, /api/generate, /api/pull and /api/version, CORS pre-flights, and scripted
// failures; records every request with its body. Like the real server it refuses a browser
// request from an origin outside OLLAMA_ORIGINS and its default list with 403, and a chat or
// generate request naming a model it does not list with 404 "model \"<name>\" not found, try
// pulling it first"; a finished pull lists its model.
import type { ServerResponse } from "node:http";
import { LoopbackServer, type RecordedRequest } from "./loopback-server";

export type { RecordedRequest };

// The request a scripted answer is written for.
export type RequestMatch = (request: RecordedRequest) => boolean;

// One scripted answer: a status with a body text, a list of NDJSON lines (each string or object)
// written one by one, or a connection that is dropped. With `for`, only a request it matches takes
// it; without, the next request to its path does.
export type Scripted = (
  | { status: number; body?: string }
  | {
      lines: (string | object)[];
      gate?: Promise<void>;
      gateAfter?: number;
      hold?: boolean; // the answer stays open after its lines
      waits?: Record<number, Promise<void>>; // line i is written once waits[i] has resolved
      // After the lines, as the server ends an answer that failed once it had begun: its status
      // stays 200 and an {"error": text} line closes the body ("If an error occurs mid-stream, the
      // error will be returned as an object in the application/x-ndjson format with an error
      // property"); or the server goes away, the connection cut with no end of the body.
      thenError?: string;
      thenGone?: true | Promise<void>; // at once, or once the promise resolves
    }
  | { drop: true }
  | { hang: true } // never answers: the client's time-out has to end it
) & { for?: RequestMatch };

interface ChatBody {
  messages?: { role?: unknown; content?: unknown }[];
  stream?: unknown;
  tools?: unknown;
}

// A chat request by what it asks: its last message's role and a text that message contains, and
// whether it streams (as /api/chat does unless the body says "stream": false) and offers tools
// (left open when not given).
export function chatRequest(role: string, includes: string, options: { streamed?: boolean; tools?: boolean } = {}): RequestMatch {
  return (request) => {
    const body = (request.body ?? {}) as ChatBody;
    const last = Array.isArray(body.messages) ? body.messages[body.messages.length - 1] : undefined;
    if (!last || last.role !== role || typeof last.content !== "string" || !last.content.includes(includes)) return false;
    if ((body.stream !== false) !== (options.streamed ?? true)) return false;
    return options.tools === undefined || (Array.isArray(body.tools) && body.tools.length > 0) === options.tools;
  };
}

// The real server's fixed list, after the entries of OLLAMA_ORIGINS. (Three editor and web-view
// schemes of that list, which no page of ours has, are left out.)
export const DEFAULT_ORIGINS = [
  ...["localhost", "127.0.0.1", "0.0.0.0"].flatMap((host) => ["http", "https"].flatMap((scheme) => [`${scheme}://${host}`, `${scheme}://${host}:*`])),
  "app://*",
  "file://*",
];

const EXTENSION_SCHEMES = ["http://", "https://", "chrome-extension://", "safari-extension://", "moz-extension://", "ms-browser-extension://"];

// The allowed list of a server started with `ollamaOrigins` (undefined or "": not set); throws
// the server's start-up refusal for an entry it does not take.
export function allowedOrigins(ollamaOrigins = ""): string[] {
  const entries = ollamaOrigins ? ollamaOrigins.split(",").map((e) => e.trim()) : [];
  for (const entry of entries) {
    if (!entry.includes("*") && !EXTENSION_SCHEMES.some((s) => entry.startsWith(s))) {
      throw new Error(`bad origin: origins must contain '*' or include ${EXTENSION_SCHEMES.join(",")}`);
    }
  }
  return [...entries, ...DEFAULT_ORIGINS];
}

export function originAllowed(allowed: string[], origin: string): boolean {
  return allowed.some((entry) => {
    const star = entry.indexOf("*");
    if (star < 0) return origin === entry;
    const prefix = entry.slice(0, star);
    const suffix = entry.slice(star + 1);
    return origin.length >= prefix.length + suffix.length && origin.startsWith(prefix) && origin.endsWith(suffix);
  });
}

export class FakeOllama extends LoopbackServer {
  // OLLAMA_ORIGINS as the server runs with it; none by default, as the user's own server.
  ollamaOrigins = "";
  models: { name: string }[] = [{ name: "gemma4:e4b" }];
  chatTokens = ["Hel", "lo", "!"];
  generateText = "generated";
  version = "0.12.0";
  // Paths of streamed answers whose client went away before the answer's end.
  abandoned: string[] = [];
  // Paths whose scripted answers must each name the request they are for. A page sends requests
  // of its own at moments no test chooses (its model test, a couple of seconds after it sees the
  // server), and such a request would take an answer written for the test's own.
  readonly scriptsNameTheirRequest = new Set<string>();
  private scripts = new Map<string, Scripted[]>();
  // The next requests to `path` get these answers, in order, each the first queued answer it
  // matches; a request no queued answer is for gets the default answer.
  script(path: string, ...answers: Scripted[]): void {
    if (this.scriptsNameTheirRequest.has(path) && answers.some((a) => !a.for)) {
      throw new Error(`each scripted answer to ${path} must name the request it is for`);
    }
    this.scripts.set(path, [...(this.scripts.get(path) ?? []), ...answers]);
  }

  // Drops the scripted answers no request has taken yet.
  clearScripts(): void {
    this.scripts.clear();
  }

  requestsTo(path: string): RecordedRequest[] {
    return this.requests.filter((r) => r.path === path && r.method !== "OPTIONS");
  }

  private cors(res: ServerResponse, origin: string) {
    res.setHeader("Access-Control-Allow-Origin", origin);
    res.setHeader("Vary", "Origin");
    res.setHeader("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
    res.setHeader("Access-Control-Allow-Headers", "Content-Type, Authorization");
  }

  protected answer(request: RecordedRequest, res: ServerResponse) {
    const origin = request.headers.origin;
    if (typeof origin === "string") {
      if (!originAllowed(allowedOrigins(this.ollamaOrigins), origin)) {
        res.writeHead(403).end();
        return;
      }
      this.cors(res, origin);
    }
    if (request.method === "OPTIONS") {
      res.writeHead(204).end();
      return;
    }
    const queued = this.scripts.get(request.path) ?? [];
    const at = queued.findIndex((a) => !a.for || a.for(request));
    if (at >= 0) return void this.play(queued.splice(at, 1)[0], res);
    this.answerDefault(request.path, request.body, res);
  }

  private async play(scripted: Scripted, res: ServerResponse) {
    if ("hang" in scripted) return;
    if ("drop" in scripted) {
      res.socket?.destroy();
      return;
    }
    if ("status" in scripted) {
      res.writeHead(scripted.status, { "Content-Type": "text/plain" }).end(scripted.body ?? "");
      return;
    }
    res.writeHead(200, { "Content-Type": "application/x-ndjson" });
    let ended = false;
    res.on("close", () => {
      if (!ended) this.abandoned.push(res.req.url ?? "");
    });
    for (let i = 0; i < scripted.lines.length; i++) {
      if (scripted.gate && i === (scripted.gateAfter ?? 1)) await scripted.gate;
      if (scripted.waits?.[i]) await scripted.waits[i];
      const line = scripted.lines[i];
      if (res.destroyed) return;
      res.write(typeof line === "string" ? line : JSON.stringify(line) + "\n");
    }
    if (scripted.thenGone) {
      await scripted.thenGone;
      // As a server process that dies: what it wrote still arrives, then the connection closes
      // in the middle of the chunked body.
      res.socket?.end();
      return;
    }
    if (scripted.thenError !== undefined) res.write(JSON.stringify({ error: scripted.thenError }) + "\n");
    if (scripted.hold) return;
    ended = true;
    res.end();
  }

  // Whether the request names a listed model; a name without a tag is its ":latest".
  private lists(body: unknown): boolean {
    const name = modelOf(body);
    const full = name.includes(":") ? name : `${name}:latest`;
    return this.models.some((m) => m.name === name || m.name === full);
  }

  private answerDefault(path: string, body: unknown, res: ServerResponse) {
    const json = (value: unknown, status = 200) =>
      res.writeHead(status, { "Content-Type": "application/json" }).end(JSON.stringify(value));
    switch (path) {
      case "/api/tags":
        return json({ models: this.models });
      case "/api/version":
        return json({ version: this.version });
      case "/api/generate":
        if (!this.lists(body)) return json({ error: notFound(body) }, 404);
        return json({ model: (body as { model?: string })?.model, response: this.generateText, done: true });
      case "/api/chat": {
        if (!this.lists(body)) return json({ error: notFound(body) }, 404);
        // Every answer, and every line of a streamed one, names the model that wrote it.
        const model = modelOf(body);
        if ((body as { stream?: boolean })?.stream === false) {
          return json({ model, message: { role: "assistant", content: "h" }, done: true });
        }
        res.writeHead(200, { "Content-Type": "application/x-ndjson" });
        for (const token of this.chatTokens) res.write(JSON.stringify({ model, message: { role: "assistant", content: token }, done: false }) + "\n");
        res.end(JSON.stringify({ model, message: { role: "assistant", content: "" }, done: true }) + "\n");
        return;
      }
      case "/api/delete": {
        const name = (body as { name?: unknown })?.name;
        const before = this.models.length;
        this.models = this.models.filter((m) => m.name !== name);
        return before === this.models.length ? json({ error: "model not found" }, 404) : void res.writeHead(200).end();
      }
      case "/api/pull": {
        const pulled = (body as { name?: unknown; model?: unknown } | null)?.name ?? (body as { model?: unknown } | null)?.model;
        if (typeof pulled === "string" && !this.lists({ model: pulled })) this.models = [...this.models, { name: pulled.includes(":") ? pulled : `${pulled}:latest` }];
        res.writeHead(200, { "Content-Type": "application/x-ndjson" });
        res.write(JSON.stringify({ status: "pulling manifest" }) + "\n");
        res.write(JSON.stringify({ status: "downloading", completed: 50, total: 100 }) + "\n");
        res.end(JSON.stringify({ status: "success" }) + "\n");
        return;
      }
      default:
        return json({ error: "not found" }, 404);
    }
  }
}

// The real server's words for a model it does not have.
const notFound = (body: unknown): string => `model "${modelOf(body)}" not found, try pulling it first`;

function modelOf(body: unknown): string {
  const model = (body as { model?: unknown } | null)?.model;
  return typeof model === "string" ? model : "";
}

export function gate(): { promise: Promise<void>; open: () => void } {
  let open!: () => void;
  const promise = new Promise<void>((resolve) => (open = resolve));
  return { promise, open };
}
