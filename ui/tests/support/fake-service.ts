// A fake of the maker's service on 127.0.0.1: health, the cloud chat proxy (server-sent events)
// and the sign-in paths; records every request.
import type { ServerResponse } from "node:http";
import { LoopbackServer, type RecordedRequest } from "./loopback-server";

export type ServiceRequest = RecordedRequest;

type Handler = (request: ServiceRequest, res: ServerResponse) => void;

export class FakeService extends LoopbackServer {
  readonly routes = new Map<string, Handler>();
  cloudText = ["Hello ", "from the cloud"];
  constructor() {
    super();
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

  // Requests that a browser page makes from another origin: credentials allowed for that origin,
  // pre-flights answered (and left out of what `calls` lists).
  private cors(request: ServiceRequest, res: ServerResponse): boolean {
    const origin = request.headers.origin;
    if (!origin) return false;
    res.setHeader("Access-Control-Allow-Origin", origin);
    res.setHeader("Access-Control-Allow-Credentials", "true");
    res.setHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    res.setHeader("Access-Control-Allow-Headers", request.headers["access-control-request-headers"] ?? "Content-Type, Authorization");
    if (request.method !== "OPTIONS") return false;
    res.writeHead(204).end();
    return true;
  }

  // The requests to `path`, without pre-flights.
  calls(path: string): ServiceRequest[] {
    return this.requests.filter((r) => r.path === path && r.method !== "OPTIONS");
  }

  protected answer(request: ServiceRequest, res: ServerResponse) {
    if (this.cors(request, res)) return;
    const route = this.routes.get(request.path);
    if (route) route(request, res);
    else res.writeHead(404, { "Content-Type": "application/json" }).end(JSON.stringify({ error: "not found" }));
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
