// The maker's service client with a fetch of its own: the address, the request it sends, and the
// one refresh a 401 leads to.
import { describe, expect, it } from "vitest";
import { ENDPOINTS } from "../../src/lib/endpoints";
import { createServiceClient, type ServiceTokens } from "../../src/lib/serviceClient";
import { FakeService } from "../support/fake-service";

interface Sent {
  url: string;
  method?: string;
  auth: string | null;
  type: string | null;
  credentials?: RequestCredentials;
  body?: unknown;
}

// A fetch that answers 200 only to `good`, 401 to every other token or none.
function fakeFetch(good = "fresh") {
  const sent: Sent[] = [];
  const fetch = async (url: string, init: RequestInit) => {
    const headers = new Headers(init.headers);
    sent.push({ url, method: init.method, auth: headers.get("Authorization"), type: headers.get("Content-Type"), credentials: init.credentials, body: init.body });
    const ok = headers.get("Authorization") === `Bearer ${good}`;
    return new Response(ok ? "{}" : "", { status: ok ? 200 : 401 });
  };
  return { sent, fetch };
}

function tokens(access: string | null, refresh: ServiceTokens["refresh"]) {
  let refreshes = 0;
  const source: ServiceTokens = {
    access: async () => access,
    refresh: () => {
      refreshes++;
      return refresh();
    },
  };
  return { source, refreshes: () => refreshes };
}

describe("service client", () => {
  it("joins the base and the path with one slash whatever either has", () => {
    const client = createServiceClient({ base: "http://127.0.0.1:9//", tokens: tokens(null, async () => null).source });
    expect(client.base).toBe("http://127.0.0.1:9");
    expect([client.url("/api/x"), client.url("api/x")]).toEqual(["http://127.0.0.1:9/api/x", "http://127.0.0.1:9/api/x"]);
  });

  it("sends a body as JSON with the caller's headers and the session's bearer token", async () => {
    const net = fakeFetch("tok");
    const client = createServiceClient({ base: "http://s", fetch: net.fetch, tokens: tokens("tok", async () => null).source });
    const response = await client.request("/api/a", { body: { n: 1 }, headers: { "X-Extra": "1" }, credentials: "include" });
    expect(response.status).toBe(200);
    expect(net.sent).toEqual([{ url: "http://s/api/a", method: "POST", auth: "Bearer tok", type: "application/json", credentials: "include", body: '{"n":1}' }]);
  });

  it.each([
    { name: "a fresh token: one refresh, the request repeated once with it", refresh: async () => "fresh", status: 200, auths: ["Bearer old", "Bearer fresh"] },
    { name: "a refresh that gives nothing: the first 401", refresh: async () => null, status: 401, auths: ["Bearer old"] },
    { name: "a refresh that fails: the first 401", refresh: () => Promise.reject(new Error("down")), status: 401, auths: ["Bearer old"] },
    { name: "a refreshed token also refused: that 401, no third request", refresh: async () => "also-old", status: 401, auths: ["Bearer old", "Bearer also-old"] },
  ])("on a 401, $name", async ({ refresh, status, auths }) => {
    const net = fakeFetch();
    const session = tokens("old", refresh);
    const client = createServiceClient({ base: "http://s", fetch: net.fetch, tokens: session.source });
    expect((await client.request("/api/a")).status).toBe(status);
    expect(net.sent.map((s) => s.auth)).toEqual(auths);
    expect(session.refreshes()).toBe(1);
  });

  it("without a token sends no authorization and asks no refresh on a 401", async () => {
    const net = fakeFetch();
    const session = tokens(null, async () => "fresh");
    const client = createServiceClient({ base: "http://s", fetch: net.fetch, tokens: session.source });
    expect((await client.request("/api/a")).status).toBe(401);
    expect(net.sent.map((s) => s.auth)).toEqual([null]);
    expect(session.refreshes()).toBe(0);
  });

  it("uses a token the caller hands in instead of asking the session", async () => {
    const net = fakeFetch("given");
    let asked = 0;
    const client = createServiceClient({ base: "http://s", fetch: net.fetch, tokens: { access: async () => (asked++, "other"), refresh: async () => null } });
    expect((await client.request("/api/a", { token: "given" })).status).toBe(200);
    expect(asked).toBe(0);
    expect(net.sent.map((s) => s.auth)).toEqual(["Bearer given"]);
  });

  it("counts a session that cannot be read as none", async () => {
    const net = fakeFetch();
    const client = createServiceClient({ base: "http://s", fetch: net.fetch, tokens: { access: () => Promise.reject(new Error("locked")), refresh: async () => null } });
    expect(await client.accessToken()).toBeNull();
    await client.request("/api/a");
    expect(net.sent.map((s) => s.auth)).toEqual([null]);
  });

  it("lets 401s that arrive together share one refresh, and refreshes again for a later one", async () => {
    const net = fakeFetch();
    let release: (token: string) => void = () => undefined;
    const session = tokens("old", () => new Promise<string>((resolve) => (release = resolve)));
    const client = createServiceClient({ base: "http://s", fetch: net.fetch, tokens: session.source });
    const answers = Promise.all([client.request("/api/a"), client.request("/api/b"), client.request("/api/c")]);
    // all three 401s are in before the refresh ends
    while (net.sent.length < 3) await new Promise((resolve) => setTimeout(resolve, 0));
    await new Promise((resolve) => setTimeout(resolve, 0));
    release("fresh");
    expect((await answers).map((r) => r.status)).toEqual([200, 200, 200]);
    expect(session.refreshes()).toBe(1);
    expect(net.sent.filter((s) => s.auth === "Bearer fresh").map((s) => s.url).sort()).toEqual(["http://s/api/a", "http://s/api/b", "http://s/api/c"]);

    const later = client.request("/api/d");
    while (session.refreshes() < 2) await new Promise((resolve) => setTimeout(resolve, 0));
    release("fresh");
    expect((await later).status).toBe(200);
    expect(session.refreshes()).toBe(2);
  });
});

describe("service requests", () => {
  it("send JSON with the bearer token and refresh once on a 401", async () => {
    const service = await new FakeService().start();
    try {
      let refreshes = 0;
      const client = (refresh: () => Promise<string | null>) => createServiceClient({ base: service.url + "/", tokens: { access: async () => null, refresh } });
      service.routes.set("/api/auth/me", (request, res) => {
        const ok = request.headers.authorization === "Bearer fresh";
        res.writeHead(ok ? 200 : 401).end(ok ? "{}" : "");
      });
      const response = await client(async () => (refreshes++, "fresh")).request(ENDPOINTS.authMe, { token: "stale" });
      expect(response.status).toBe(200);
      expect(refreshes).toBe(1);
      expect(service.requests.map((r) => r.headers.authorization)).toEqual(["Bearer stale", "Bearer fresh"]);

      service.requests.length = 0;
      const denied = await client(async () => "also-stale").request(ENDPOINTS.authMe, { token: "stale" });
      expect(denied.status).toBe(401);
      expect(service.requests).toHaveLength(2);

      await client(async () => null).request(ENDPOINTS.chatStream, { body: { a: 1 } });
      expect(service.requests[2].headers["content-type"]).toBe("application/json");
    } finally {
      await service.stop();
    }
  });
});
