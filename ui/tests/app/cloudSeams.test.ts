import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeService, until, sendJson as json } from "../support/fake-service";
import { shellPage } from "../support/page";
import { setServiceBase } from "../../src/lib/endpoints";
import { SECRET_NAMES } from "../../src/lib/secrets";
import { signIn, signOut } from "../../src/lib/session";
import { checkSession, cloudSeams, sessionUser, SESSION_CHECK_MS } from "../../src/app/cloudSeams";
import { modelsAt } from "../support/page-env";


let service: FakeService;
beforeEach(async () => {
  service = await new FakeService().start();
});
afterEach(async () => {
  vi.useRealTimers();
  await service.stop();
});

function signedInPage() {
  const page = shellPage({ secrets: { [SECRET_NAMES.authTokens]: JSON.stringify({ accessToken: "a", refreshToken: "r" }) } });
  setServiceBase(service.url);
  return page;
}

describe("start page session check", () => {
  it("a service that never answers cannot hold the start page; its late answer still counts", async () => {
    signedInPage();
    let answer!: () => void;
    service.routes.set("/api/auth/me", (_r, res) => {
      answer = () => json(res, 200, { user: { id: "u", email: "late@b.c", displayName: "Late" } });
    });
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const changes = vi.fn();
    let ended = false;
    void checkSession(changes).then(() => (ended = true));
    await until(() => service.requests.length === 1);
    await vi.advanceTimersByTimeAsync(SESSION_CHECK_MS - 1);
    expect(ended).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await until(() => ended);
    expect(sessionUser()).toBeNull();
    answer();
    await until(() => changes.mock.calls.length > 0);
    expect(sessionUser()?.email).toBe("late@b.c");
  });

  it("follows sign-in and sign-out, with one subscription however often it runs", async () => {
    const page = shellPage();
    setServiceBase(service.url);
    service.routes.set("/api/auth/me", (_r, res) => json(res, 200, { user: { id: "u1", email: "a@b.c" } }));
    const changes = vi.fn();
    await checkSession(changes);
    await checkSession(changes);
    expect(service.requests).toHaveLength(0); // no stored session: nothing asked
    await signIn("a@b.c", "long-password-1");
    await until(() => changes.mock.calls.length === 1);
    expect(cloudSeams(modelsAt()).currentUser!()).toEqual({ displayName: "a@b.c", email: "a@b.c" });
    expect(cloudSeams(modelsAt()).signedIn!()).toBe(true);
    await signOut();
    expect(changes).toHaveBeenCalledTimes(2);
    expect(sessionUser()).toBeNull();
    expect(cloudSeams(modelsAt()).signedIn!()).toBe(false);
    expect(page.bridge.secrets.has(SECRET_NAMES.authTokens)).toBe(false);
  });
});
