// @vitest-environment happy-dom
// The sign-in screen against the fake service: what each view asks for, what it sends and what it
// shows back.
import { act } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { ServerResponse } from "node:http";
import { FakeService, until, sendJson as json } from "../../support/fake-service";
import { SignInScreen } from "../../../src/features/login/SignInScreen";
import { LoginPage } from "../../../src/features/login/LoginPage";
import { createSecrets } from "../../../src/lib/secrets";
import { createRunNote, createSession, SERVICE_UNREACHABLE, type Session } from "../../../src/lib/session";
import { MemoryStorage } from "../../support/memory-storage";
import { createFakeBridge } from "../../support/fake-bridge.js";
import { createCommandClient } from "../../../src/lib/bridge";
import { createStorage, type PageStorage } from "../../../src/lib/storage";
import { createServer } from "node:net";
import { buttonByText, mount, setValue, type Mounted } from "../../support/render";

// The session's user cache goes to the test page's own storage, new for each test; outside the
// window its secrets stay in memory.
let pageStorage: PageStorage;
const outside = createCommandClient(undefined);

let service: FakeService;
let view: Mounted;
let session: Session;
beforeAll(async () => {
  service = await new FakeService().start();
});
afterAll(() => service.stop());
beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  service.requests.length = 0;
  pageStorage = createStorage(new MemoryStorage());
  session = createSession(service.url, createSecrets(outside, pageStorage), pageStorage);
  view = mount();
});
afterEach(() => {
  view.unmount();
});

const button = (text: string) => buttonByText(view.host, text);
const field = (label: string) =>
  Array.from(view.host.querySelectorAll("label")).find((l) => l.firstChild?.textContent === label)!.querySelector("input")!;
function type(label: string, value: string) {
  const input = field(label);
  act(() => {
    setValue(input, value);
  });
}
const click = (text: string) => act(() => button(text).click());
const text = () => view.host.textContent ?? "";

function render(onSignedIn = vi.fn(), banner?: string) {
  act(() => view.root.render(<SignInScreen session={session} onSignedIn={onSignedIn} banner={banner} />));
  return onSignedIn;
}

describe("sign-in screen", () => {
  it("enables Sign In only with both fields, signs in and calls the completion", async () => {
    const done = render(vi.fn(), "A banner");
    expect(text()).toContain("Welcome back");
    expect(text()).toContain("A banner");
    expect(text()).toContain("leave this machine only in Cloud mode.");
    expect(text()).not.toContain("never leave");
    expect(button("Sign In").disabled).toBe(true);
    type("Email address", "a@b.c");
    expect(button("Sign In").disabled).toBe(true);
    type("Password", "long-password-1");
    expect(button("Sign In").disabled).toBe(false);
    expect(field("Password").type).toBe("password");
    act(() => (view.host.querySelector('[aria-label="Show password"]') as HTMLButtonElement).click());
    expect(field("Password").type).toBe("text");
    click("Sign In");
    await until(() => done.mock.calls.length === 1);
    expect(service.calls("/api/auth/login")[0].body).toEqual({ email: "a@b.c", password: "long-password-1" });
  });

  it.each([
    { name: "the service's error", answer: [401, { error: "Invalid credentials" }] as const, shown: "Invalid credentials" },
    { name: "no error text", answer: [500, {}] as const, shown: "Login failed" },
  ])("a failed sign-in shows $name under the fields", async ({ answer, shown }) => {
    service.routes.set("/api/auth/login", (_r, res) => json(res, answer[0], answer[1]));
    const done = render();
    type("Email address", "a@b.c");
    type("Password", "long-password-1");
    click("Sign In");
    await until(() => view.host.querySelector('[role="alert"]') !== null);
    expect(view.host.querySelector('[role="alert"]')!.textContent).toBe(shown);
    expect(done).not.toHaveBeenCalled();
    service.routes.delete("/api/auth/login");
  });

  it("account creation sends the display name and asks to confirm by mail; back clears the password", async () => {
    service.routes.set("/api/auth/signup", (_r, res) => json(res, 200, { accessToken: "a", refreshToken: "r", user: { id: "u" } }));
    render();
    click("Create an account");
    expect(text()).toContain("Create your account");
    expect(text()).toContain("At least 12 characters");
    type("Display name (optional)", "Ann");
    type("Email address", "ann@b.c");
    type("Password", "long-password-1");
    click("Create Account");
    await until(() => text().includes("Check your email"));
    expect(text()).toContain(
      "We sent a confirmation link to ann@b.c. Click it to activate your account, then come back and sign in.",
    );
    expect(service.calls("/api/auth/signup")[0].body).toEqual({ email: "ann@b.c", password: "long-password-1", displayName: "Ann" });
    click("Back to Sign In");
    expect(text()).toContain("Welcome back");
    expect(field("Password").value).toBe("");
    expect(field("Email address").value).toBe("ann@b.c");
  });

  it.each([
    { name: "success", route: (res: ServerResponse) => json(res, 200, {}), shown: "If that email exists, we sent a reset link. Check your inbox." },
    { name: "service error", route: (res: ServerResponse) => json(res, 429, { error: "Too many requests" }), shown: "Too many requests" },
    { name: "no error text", route: (res: ServerResponse) => json(res, 500, {}), shown: "Something went wrong" },
  ])("password reset: $name", async ({ route, shown }) => {
    service.routes.set("/api/auth/forgot-password", (_r, res) => route(res));
    render();
    type("Email address", "a@b.c");
    click("Forgot password?");
    expect(text()).toContain("Reset your password");
    expect(field("Email address").value).toBe("a@b.c");
    click("Send Reset Link");
    await until(() => text().includes(shown));
    expect(service.calls("/api/auth/forgot-password").at(-1)?.body).toEqual({ email: "a@b.c" });
  });

  // A port that was free a moment ago and has no listener now: every request is refused.
  const closedPort = () =>
    new Promise<number>((resolve) => {
      const server = createServer();
      server.listen(0, "127.0.0.1", () => {
        const port = (server.address() as { port: number }).port;
        server.close(() => resolve(port));
      });
    });

  it.each([
    { name: "sign-in", open: [] as string[], fields: ["Email address", "Password"], submit: "Sign In" },
    { name: "account creation", open: ["Create an account"], fields: ["Email address", "Password"], submit: "Create Account" },
    { name: "password reset", open: ["Forgot password?"], fields: ["Email address"], submit: "Send Reset Link" },
  ])("$name with the service unreachable says so, not the web view's own words", async ({ open, fields, submit }) => {
    session = createSession("http://127.0.0.1:" + (await closedPort()), createSecrets(outside, pageStorage), pageStorage);
    const done = render();
    for (const label of open) click(label);
    for (const label of fields) type(label, label === "Password" ? "long-password-1" : "a@b.c");
    click(submit);
    await until(() => view.host.querySelector('[role="alert"]') !== null);
    expect(view.host.querySelector('[role="alert"]')!.textContent).toBe(SERVICE_UNREACHABLE);
    expect(done).not.toHaveBeenCalled();
  });

  it.each([
    { keyring: "no keyring", noKeyring: true, thisRun: true },
    { keyring: "a keyring", noKeyring: false, thisRun: false },
  ])("with $keyring a signed-in user goes on to the chat, told when the session lasts this run only", async ({ noKeyring, thisRun }) => {
    const commands = createCommandClient(createFakeBridge({ noKeyring }).shell);
    service.routes.set("/api/auth/login", (_r, res) =>
      json(res, 200, { accessToken: "access-1", refreshToken: "refresh-1", user: { id: "u1", email: "a@b.c", displayName: "Ann" } }),
    );
    const windowSession = new MemoryStorage();
    try {
      windowSession.setItem("quor_session_this_run", "true"); // an earlier run's note in this window
      session = createSession(service.url, createSecrets(commands, pageStorage), pageStorage);
      const navigate = vi.fn();
      const signedIn = vi.fn();
      await session.onChange(signedIn);
      act(() => view.root.render(<LoginPage search="?redirect=%2F" navigate={navigate} session={session} runNote={createRunNote(windowSession)} />));
      await until(() => text().includes("Welcome back"));
      type("Email address", "a@b.c");
      type("Password", "long-password-1");
      click("Sign In");
      await until(() => navigate.mock.calls.length === 1 || view.host.querySelector('[role="alert"]') !== null);
      expect(view.host.querySelector('[role="alert"]')?.textContent ?? null).toBeNull();
      expect(navigate).toHaveBeenCalledWith("/");
      expect(view.host.querySelector('[role="alert"]')).toBeNull();
      expect(signedIn).toHaveBeenCalledWith("SIGNED_IN", expect.objectContaining({ accessToken: expect.any(String) }));
      expect(createRunNote(windowSession).keptForThisRun()).toBe(thisRun);
      // The next page of the run finds the session the shell holds.
      expect(await createSecrets(commands, pageStorage).authTokens()).not.toBeNull();
    } finally {
      service.routes.delete("/api/auth/login");
    }
  });

  it("the sign-in page links back to the chat, while it checks the session and after", async () => {
    const navigate = vi.fn();
    act(() => view.root.render(<LoginPage search="?redirect=%2Fdating&reason=dating" navigate={navigate} session={session} runNote={createRunNote(null)} />));
    const backLinks = () => Array.from(view.host.querySelectorAll("a")).filter((a) => a.textContent === "← Back to chat").map((a) => a.getAttribute("href"));
    expect(backLinks()).toEqual(["/"]);
    await until(() => text().includes("Welcome back"));
    expect(backLinks()).toEqual(["/"]);
    expect(navigate).not.toHaveBeenCalled();
  });
});
