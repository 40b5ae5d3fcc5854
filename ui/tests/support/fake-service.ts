// A fake of the maker's service on 127.0.0.1: health, the cloud chat proxy (server-sent events),
// the sign-in paths and (with `installDating`) the dating paths; records every request.
import type { ServerResponse } from "node:http";
import { LoopbackServer, type RecordedRequest } from "./loopback-server";
import { waits } from "./waits";

export type ServiceRequest = RecordedRequest;

type Handler = (request: ServiceRequest, res: ServerResponse) => void;

export class FakeService extends LoopbackServer {
  readonly routes = new Map<string, Handler>();
  // Paths with ids in them ("/api/dating/matches/<id>/tips"), tried after the exact routes.
  readonly patterns: [RegExp, Handler][] = [];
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
    res.setHeader("Access-Control-Allow-Methods", "GET, POST, PATCH, OPTIONS");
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
    const pattern = route ? undefined : this.patterns.find(([re]) => re.test(request.path));
    if (route) route(request, res);
    else if (pattern) pattern[1](request, res);
    else res.writeHead(404, { "Content-Type": "application/json" }).end(JSON.stringify({ error: "not found" }));
  }
}

// Waits (in real time) until `ready` holds; works while timers are faked. The bound only ends a
// hang: it is generous, as a busy machine may take seconds for what is quick here.
export async function until(ready: () => boolean, ms = waits(30_000)): Promise<void> {
  const start = performance.now();
  while (!ready()) {
    if (performance.now() - start > ms) throw new Error("condition not met in time");
    await new Promise((resolve) => setImmediate(resolve));
  }
}

// A JSON answer for a route handler.
export const sendJson = (res: ServerResponse, status: number, body: unknown, headers: Record<string, string> = {}) =>
  res.writeHead(status, { "Content-Type": "application/json", ...headers }).end(JSON.stringify(body));

// What the fake dating service answers; tests change the fields between cases. `null` for a
// route's answer makes it fail with 500.
export interface FakeDatingState {
  profile: Record<string, unknown> | null;
  discover: Record<string, unknown>[] | null;
  matches: Record<string, unknown>[];
  conversations: Record<string, unknown>[];
  dates: Record<string, { conversation: Record<string, unknown>; rounds: Record<string, unknown>[] }>;
  stats: Record<string, unknown>;
  tips: Record<string, unknown>;
  messages: Record<string, Record<string, unknown>[]>;
  smsEnabled: boolean;
  mutual: boolean;
}

export function datingState(): FakeDatingState {
  return {
    profile: null,
    discover: [],
    matches: [],
    conversations: [],
    dates: {},
    stats: { total_conversations: 0, total_matches: 0, accepted_matches: 0 },
    tips: { insights: [], style_tips: [], good_topics: [], avoid_topics: [] },
    messages: {},
    smsEnabled: false,
    mutual: false,
  };
}

// The dating paths over `state`: a POST of the profile stores it, a PATCH merges its body in.
export function installDating(service: FakeService, state: FakeDatingState): void {
  const d = (path: string) => "/api/dating/" + path;
  // A second install (a new state for the next case) replaces the first.
  for (let i = service.patterns.length - 1; i >= 0; i--) if (service.patterns[i][0].source.startsWith("^\\/api\\/dating")) service.patterns.splice(i, 1);
  service.routes.set(d("profile"), (r, res) => {
    if (r.method === "POST" || r.method === "PATCH") {
      state.profile = { ...(r.method === "PATCH" ? state.profile : {}), ...(r.body as object), id: "p1", status: "active" };
    }
    sendJson(res, 200, { profile: state.profile });
  });
  service.routes.set(d("discover"), (_r, res) => (state.discover ? sendJson(res, 200, { profiles: state.discover }) : sendJson(res, 500, { error: "down" })));
  service.routes.set(d("swipe"), (_r, res) => sendJson(res, 200, { mutual: state.mutual }));
  service.routes.set(d("matches"), (_r, res) => sendJson(res, 200, { matches: state.matches }));
  service.routes.set(d("conversations"), (_r, res) => sendJson(res, 200, { conversations: state.conversations }));
  service.routes.set(d("conversations/trigger"), (_r, res) => sendJson(res, 200, {}));
  service.routes.set(d("stats"), (_r, res) => sendJson(res, 200, { stats: state.stats }));
  service.routes.set(d("sms/status"), (_r, res) => sendJson(res, 200, { enabled: state.smsEnabled }));
  service.routes.set(d("sms/enable"), (_r, res) => sendJson(res, 200, { ok: true }));
  service.routes.set(d("notifications"), (_r, res) => sendJson(res, 200, { unreadCount: 0 }));
  service.patterns.push([
    /^\/api\/dating\/conversations\/[^/]+$/,
    (r, res) => {
      const found = state.dates[decodeURIComponent(r.path.split("/").pop()!)];
      if (found) sendJson(res, 200, found);
      else sendJson(res, 404, { error: "not found" });
    },
  ]);
  service.patterns.push([
    /^\/api\/dating\/matches\/[^/]+\/(messages|tips|suggest|respond|reveal)$/,
    (r, res) => {
      const [, , , , id, what] = r.path.split("/");
      if (what === "messages") {
        const list = (state.messages[id] ??= []);
        if (r.method === "POST") list.push({ id: String(list.length + 1), body: (r.body as { body: string }).body, is_mine: true, alias: "You", created_at: new Date().toISOString() });
        sendJson(res, 200, { messages: list });
      } else if (what === "tips") sendJson(res, 200, { tips: state.tips });
      else if (what === "suggest") sendJson(res, 200, { suggestions: ["Ask about the trip"] });
      else sendJson(res, 200, { ok: true });
    },
  ]);
}
