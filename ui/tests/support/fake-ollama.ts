// A fake inference server on 127.0.0.1 and a port of its own choosing. Answers /api/tags,
// streamed /api/chat, /api/generate, /api/pull and /api/version, CORS pre-flights, and scripted
// failures; records every request with its body.
import type { ServerResponse } from "node:http";
import { LoopbackServer, type RecordedRequest } from "./loopback-server";

export type { RecordedRequest };

// One scripted answer: a status with a body text, a list of NDJSON lines (each string or object)
// written one by one, or a connection that is dropped.
export type Scripted =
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
  | { hang: true }; // never answers: the client's time-out has to end it

export class FakeOllama extends LoopbackServer {
  models: { name: string }[] = [{ name: "gemma4:e4b" }];
  chatTokens = ["Hel", "lo", "!"];
  generateText = "generated";
  version = "0.12.0";
  // Paths of streamed answers whose client went away before the answer's end.
  abandoned: string[] = [];
  private scripts = new Map<string, Scripted[]>();
  // The next requests to `path` get these answers, in order; then the default answer again.
  script(path: string, ...answers: Scripted[]): void {
    this.scripts.set(path, [...(this.scripts.get(path) ?? []), ...answers]);
  }

  // Drops the scripted answers no request has taken yet.
  clearScripts(): void {
    this.scripts.clear();
  }

  requestsTo(path: string): RecordedRequest[] {
    return this.requests.filter((r) => r.path === path && r.method !== "OPTIONS");
  }

  private cors(res: ServerResponse) {
    res.setHeader("Access-Control-Allow-Origin", "*");
    res.setHeader("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
    res.setHeader("Access-Control-Allow-Headers", "Content-Type, Authorization");
  }

  protected answer(request: RecordedRequest, res: ServerResponse) {
    this.cors(res);
    if (request.method === "OPTIONS") {
      res.writeHead(204).end();
      return;
    }
    const scripted = this.scripts.get(request.path)?.shift();
    if (scripted) return void this.play(scripted, res);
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

  private answerDefault(path: string, body: unknown, res: ServerResponse) {
    const json = (value: unknown, status = 200) =>
      res.writeHead(status, { "Content-Type": "application/json" }).end(JSON.stringify(value));
    switch (path) {
      case "/api/tags":
        return json({ models: this.models });
      case "/api/version":
        return json({ version: this.version });
      case "/api/generate":
        return json({ model: (body as { model?: string })?.model, response: this.generateText, done: true });
      case "/api/chat": {
        if ((body as { stream?: boolean })?.stream === false) {
          return json({ message: { role: "assistant", content: "h" }, done: true });
        }
        res.writeHead(200, { "Content-Type": "application/x-ndjson" });
        for (const token of this.chatTokens) res.write(JSON.stringify({ message: { role: "assistant", content: token }, done: false }) + "\n");
        res.end(JSON.stringify({ message: { role: "assistant", content: "" }, done: true }) + "\n");
        return;
      }
      case "/api/delete": {
        const name = (body as { name?: unknown })?.name;
        const before = this.models.length;
        this.models = this.models.filter((m) => m.name !== name);
        return before === this.models.length ? json({ error: "model not found" }, 404) : void res.writeHead(200).end();
      }
      case "/api/pull": {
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

export function gate(): { promise: Promise<void>; open: () => void } {
  let open!: () => void;
  const promise = new Promise<void>((resolve) => (open = resolve));
  return { promise, open };
}
