import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeService, until, sendJson as json } from "../support/fake-service";
import { createSecrets, SECRET_NAMES, type Secrets } from "../../src/lib/secrets";
import { createRunNote, createSession, type Session } from "../../src/lib/session";
import { cloudSeams, createSessionCheck, SESSION_CHECK_MS, type SessionCheck } from "../../src/app/cloudSeams";
import { inShell, modelsAt, type Handed } from "../support/page-env";
import type { PageStorage } from "../../src/lib/storage";


let service: FakeService;
let session: Session;
let secrets: Secrets;
let storage: PageStorage;
let account: SessionCheck;
beforeEach(async () => {
  service = await new FakeService().start();
});
afterEach(async () => {
  vi.useRealTimers();
  await service.stop();
});

// A page's session with the fake service and the check that follows it.
function sessionOfPage(page: Handed) {
  storage = page.storage;
  secrets = createSecrets(page.client, storage);
  session = createSession(service.url, secrets, storage);
  account = createSessionCheck(session);
  return page;
}
const seams = () => cloudSeams(modelsAt(), { serviceBase: service.url, vendorBase: "http://127.0.0.1:9", session, secrets, storage, runNote: createRunNote(null) }, account);

function signedInPage() {
  return sessionOfPage(inShell({ secrets: { [SECRET_NAMES.authTokens]: JSON.stringify({ accessToken: "a", refreshToken: "r" }) } }));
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
    void account.check(changes).then(() => (ended = true));
    await until(() => service.requests.length === 1);
    await vi.advanceTimersByTimeAsync(SESSION_CHECK_MS - 1);
    expect(ended).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await until(() => ended);
    expect(account.user()).toBeNull();
    answer();
    await until(() => changes.mock.calls.length > 0);
    expect(account.user()?.email).toBe("late@b.c");
  });

  it("follows sign-in and sign-out, with one subscription however often it runs", async () => {
    const page = sessionOfPage(inShell());
    service.routes.set("/api/auth/me", (_r, res) => json(res, 200, { user: { id: "u1", email: "a@b.c" } }));
    const changes = vi.fn();
    await account.check(changes);
    await account.check(changes);
    expect(service.requests).toHaveLength(0); // no stored session: nothing asked
    await session.signIn("a@b.c", "long-password-1");
    await until(() => changes.mock.calls.length === 1);
    expect(seams().currentUser!()).toEqual({ displayName: "a@b.c", email: "a@b.c" });
    expect(seams().signedIn!()).toBe(true);
    await session.signOut();
    expect(changes).toHaveBeenCalledTimes(2);
    expect(account.user()).toBeNull();
    expect(seams().signedIn!()).toBe(false);
    expect(page.bridge.secrets.has(SECRET_NAMES.authTokens)).toBe(false);
  });
});
