import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FakeService, sendJson as json } from "../support/fake-service";
import { inShell } from "../support/page-env";
import { createSecrets, SECRET_NAMES } from "../../src/lib/secrets";
import { STORAGE_KEYS } from "../../src/lib/storage";
import { createSession, tokenExpiry, type Session, type SessionEvent } from "../../src/lib/session";

// A JWT whose payload carries `exp` seconds from now (no signature check happens in the page).
const jwt = (inSeconds: number, label = "t") =>
  "h." + Buffer.from(JSON.stringify({ exp: Math.floor(Date.now() / 1000) + inSeconds, label })).toString("base64url") + ".s";


let service: FakeService;
let session: Session;
beforeEach(async () => {
  service = await new FakeService().start();
});
afterEach(() => service.stop());

function page(tokens: { accessToken: string; refreshToken: string } | null) {
  const secrets: Record<string, string> = tokens ? { [SECRET_NAMES.authTokens]: JSON.stringify(tokens) } : {};
  const handed = inShell({ secrets });
  session = createSession(service.url, createSecrets(handed.client, handed.storage), handed.storage);
  return { bridge: handed.bridge, storage: handed.memory };
}

describe("access token", () => {
  it.each([
    { name: "expires in 30 s: refreshed", exp: 30, refreshes: 1 },
    { name: "expires in 90 s: used unchanged", exp: 90, refreshes: 0 },
    { name: "already expired: refreshed", exp: -10, refreshes: 1 },
  ])("$name", async ({ exp, refreshes }) => {
    const old = jwt(exp, "old");
    const fresh = jwt(3600, "new");
    const { bridge } = page({ accessToken: old, refreshToken: "r1" });
    service.routes.set("/api/auth/refresh", (_r, res) => json(res, 200, { accessToken: fresh, refreshToken: "r2" }));
    expect(await session.validAccessToken()).toBe(refreshes ? fresh : old);
    expect(service.requests.filter((r) => r.path === "/api/auth/refresh")).toHaveLength(refreshes);
    if (refreshes) {
      expect(service.requests[0].body).toEqual({ refreshToken: "r1" });
      expect(service.requests[0].headers.authorization).toBeUndefined();
      expect(JSON.parse(bridge.secrets.get(SECRET_NAMES.authTokens)!)).toEqual({ accessToken: fresh, refreshToken: "r2" });
    }
  });

  it("five callers that find an expired token at once make one refresh request", async () => {
    const fresh = jwt(3600, "new");
    page({ accessToken: jwt(-5), refreshToken: "r1" });
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    service.routes.set("/api/auth/refresh", (_r, res) => void held.then(() => json(res, 200, { accessToken: fresh, refreshToken: "r2" })));
    const callers = Promise.all(Array.from({ length: 5 }, () => session.validAccessToken()));
    await new Promise((resolve) => setTimeout(resolve, 50));
    release();
    expect(await callers).toEqual(Array(5).fill(fresh));
    expect(service.requests.filter((r) => r.path === "/api/auth/refresh")).toHaveLength(1);
  });

  it("a failed refresh hands out the old token; no session hands out nothing", async () => {
    const old = jwt(-5);
    page({ accessToken: old, refreshToken: "r1" });
    service.routes.set("/api/auth/refresh", (_r, res) => json(res, 401, { error: "no" }));
    expect(await session.validAccessToken()).toBe(old);
    page(null);
    expect(await session.validAccessToken()).toBeNull();
  });

  it.each([
    ["not a jwt", 0],
    ["a.!!!.c", 0],
    ["h." + Buffer.from('{"sub":1}').toString("base64url") + ".s", 0],
    ["h." + Buffer.from('{"exp":1234}').toString("base64url") + ".s", 1234],
  ])("expiry of %s is %d", (token, exp) => {
    expect(tokenExpiry(token)).toBe(exp);
  });
});

describe("signed-in user", () => {
  it("a 401 from /me whose retry after refresh also fails signs out and removes both records", async () => {
    const { bridge, storage } = page({ accessToken: jwt(3600), refreshToken: "r1" });
    service.routes.set("/api/auth/me", (_r, res) => json(res, 401, { error: "expired" }));
    service.routes.set("/api/auth/refresh", (_r, res) => json(res, 200, { accessToken: jwt(3600, "n"), refreshToken: "r2" }));
    const events: SessionEvent[] = [];
    await session.onChange((e) => events.push(e));
    expect(await session.currentUser()).toBeNull();
    expect(service.requests.map((r) => r.path)).toEqual(["/api/auth/me", "/api/auth/refresh", "/api/auth/me"]);
    expect(events).toEqual(["SIGNED_OUT"]);
    expect(bridge.secrets.has(SECRET_NAMES.authTokens)).toBe(false);
    expect(bridge.callsOf("plugin:secrets|delete")).toEqual([{ name: "plugin:secrets|delete", args: { key: SECRET_NAMES.authTokens } }]);
    expect(storage.getItem(STORAGE_KEYS.userCache)).toBeNull();
  });

  it("a 401 on refresh signs out and removes the session from the secure store", async () => {
    const { bridge } = page({ accessToken: jwt(3600), refreshToken: "r1" });
    service.routes.set("/api/auth/me", (_r, res) => json(res, 401, {}));
    service.routes.set("/api/auth/refresh", (_r, res) => json(res, 401, { error: "revoked" }));
    const events: SessionEvent[] = [];
    await session.onChange((e) => events.push(e));
    expect(await session.currentUser()).toBeNull();
    expect(events).toEqual(["SIGNED_OUT"]);
    expect(bridge.secrets.has(SECRET_NAMES.authTokens)).toBe(false);
  });

  it("is read from the cache for 10 minutes, then from /me again", async () => {
    const { storage } = page({ accessToken: jwt(3600), refreshToken: "r1" });
    service.routes.set("/api/auth/me", (r, res) => json(res, 200, { user: { id: "u1", email: "a@b.c", displayName: "Ann", auth: r.headers.authorization } }));
    const first = await session.currentUser();
    expect(first?.displayName).toBe("Ann");
    expect(await session.currentUser()).toEqual(first);
    expect(service.requests).toHaveLength(1);
    expect(service.requests[0].headers.authorization).toMatch(/^Bearer h\./);
    const cache = JSON.parse(storage.getItem(STORAGE_KEYS.userCache)!);
    expect(cache.expiresAt - Date.now()).toBeGreaterThan(599_000);
    storage.setItem(STORAGE_KEYS.userCache, JSON.stringify({ ...cache, expiresAt: Date.now() - 1 }));
    await session.currentUser();
    expect(service.requests).toHaveLength(2);
  });
});

describe("sign-in, sign-up, sign-out", () => {
  it("signing in stores the session in the secure store only and tells the listeners in order", async () => {
    const { bridge, storage } = page(null);
    const order: string[] = [];
    await session.onChange((e) => order.push("first " + e));
    const unsubscribe = await session.onChange((e) => order.push("second " + e));
    const result = await session.signIn("a@b.c", "pw-123456789012");
    expect(result).toEqual({ user: { id: "u1", email: "a@b.c" }, error: null });
    expect(service.requests[0].body).toEqual({ email: "a@b.c", password: "pw-123456789012" });
    expect(JSON.parse(bridge.secrets.get(SECRET_NAMES.authTokens)!)).toEqual({ accessToken: "access-SECRET-1", refreshToken: "refresh-SECRET-2" });
    expect(storage.entries().some(([, v]) => v.includes("access-SECRET-1"))).toBe(false);
    unsubscribe();
    await session.signOut();
    expect(order).toEqual(["first SIGNED_IN", "second SIGNED_IN", "first SIGNED_OUT"]);
    expect(service.requests.at(-1)?.path).toBe("/api/auth/logout");
    expect(service.requests.at(-1)?.headers.authorization).toBe("Bearer access-SECRET-1");
    expect(bridge.secrets.has(SECRET_NAMES.authTokens)).toBe(false);
  });

  it.each([
    { name: "service error text", answer: { error: "Wrong password" }, status: 401, call: () => session.signIn("a", "b"), error: "Wrong password" },
    { name: "sign-in without text", answer: {}, status: 500, call: () => session.signIn("a", "b"), error: "Login failed" },
    { name: "sign-up without text", answer: {}, status: 400, call: () => session.signUp("a", "b"), error: "Signup failed" },
  ])("a failed sign-in answers its error: $name", async ({ answer, status, call, error }) => {
    const { bridge } = page(null);
    service.routes.set("/api/auth/login", (_r, res) => json(res, status, answer));
    service.routes.set("/api/auth/signup", (_r, res) => json(res, status, answer));
    expect(await call()).toEqual({ user: null, error });
    expect(bridge.secrets.has(SECRET_NAMES.authTokens)).toBe(false);
  });

  it("sign-up sends the display name only when given", async () => {
    page(null);
    service.routes.set("/api/auth/signup", (_r, res) => json(res, 200, { accessToken: "a", refreshToken: "r", user: { id: "u" } }));
    await session.signUp("a@b.c", "p", "Ann");
    await session.signUp("a@b.c", "p");
    expect(service.requests.map((r) => r.body)).toEqual([
      { email: "a@b.c", password: "p", displayName: "Ann" },
      { email: "a@b.c", password: "p" },
    ]);
  });
});
