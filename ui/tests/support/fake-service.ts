// A fake of the maker's service on 127.0.0.1: health, the cloud chat proxy (server-sent events)
// and the sign-in paths; records every request.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export interface ServiceRequest {
  method: string;
  path: string;
  headers: IncomingMessage["headers"];
  body: unknown;
}

type Handler = (request: ServiceRequest, res: ServerResponse) => void;

export class FakeService {
  readonly requests: ServiceRequest[] = [];
  readonly routes = new Map<string, Handler>();
  cloudText = ["Hello ", "from the cloud"];
  private server: Server;
  port = 0;

  constructor() {
    this.server = createServer((req, res) => this.handle(req, res));
    this.routes.set("/health", (_r, res) => res.writeHead(200).end("ok"));
    this.routes.set("/api/chat/stream", (_r, res) => {
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      res.write('data: {"type":"message_start"}\n\n');
      res.write("data: not json\n\n");
      for (const text of this.cloudText) {
        res.write(`data: ${JSON.stringify({ type: "content_block_delta", delta: { type: "text_delta", text } })}\n\n`);
      }
      res.write("data: [DONE]\n\n");
      res.end(`data: ${JSON.stringify({ type: "content_block_delta", delta: { text: "after done" } })}\n\n`);
    });
    this.routes.set("/api/auth/login", (_r, res) =>
      res
        .writeHead(200, { "Content-Type": "application/json" })
        .end(JSON.stringify({ accessToken: "access-SECRET-1", refreshToken: "refresh-SECRET-2", user: { id: "u1", email: "a@b.c" } })),
    );
  }

  async start(): Promise<this> {
    await new Promise<void>((resolve) => this.server.listen(0, "127.0.0.1", resolve));
    this.port = (this.server.address() as AddressInfo).port;
    return this;
  }

  get url(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  async stop(): Promise<void> {
    this.server.closeAllConnections();
    await new Promise<void>((resolve) => this.server.close(() => resolve()));
  }

  private handle(req: IncomingMessage, res: ServerResponse) {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => {
      const raw = Buffer.concat(chunks).toString("utf8");
      let body: unknown = null;
      try {
        body = raw ? JSON.parse(raw) : null;
      } catch {
        body = raw;
      }
      const request = { method: req.method ?? "GET", path: (req.url ?? "/").split("?")[0], headers: req.headers, body };
      this.requests.push(request);
      const route = this.routes.get(request.path);
      if (route) route(request, res);
      else res.writeHead(404, { "Content-Type": "application/json" }).end(JSON.stringify({ error: "not found" }));
    });
  }
}

// Waits (in real time) until `ready` holds; works while timers are faked.
export async function until(ready: () => boolean, ms = 3000): Promise<void> {
  const start = performance.now();
  while (!ready()) {
    if (performance.now() - start > ms) throw new Error("condition not met in time");
    await new Promise((resolve) => setImmediate(resolve));
  }
}
