// @vitest-environment happy-dom
// The Remote Access card against the fake bridge and the fake maker's service: the code field, the
// pairing answers, the relay switch and the pending-request poll.
import { act } from "react";
import type { ServerResponse } from "node:http";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { createFakeBridge, type FakeBridge, type FakeBridgeConfig } from "../../../support/fake-bridge.js";
import { FakeService, until, sendJson as json } from "../../../support/fake-service";
import { RemoteAccessCard } from "../../../../src/features/settings/remote/RemoteAccessCard";
import { createSettingsApi, type SettingsApi } from "../../../../src/features/settings";
import { createCommandClient, type QuorBridge } from "../../../../src/lib/bridge";
import { createStorage } from "../../../../src/lib/storage";
import { MemoryStorage } from "../../../support/memory-storage";
import { createSession } from "../../../../src/lib/session";
import { createServiceClient, type ServiceClient } from "../../../../src/lib/serviceClient";
import { createSecrets } from "../../../../src/lib/secrets";
import { buttonByText, mount, setValue, type Mounted } from "../../../support/render";

const TOKENS = { auth_tokens: JSON.stringify({ accessToken: "acc-1", refreshToken: "r" }) };
const RELAY = { relay_status: { connected: false, deviceId: "", enabled: false, serverUrl: "wss://x" }, relay_get_fingerprint: "0123456789abcdef", script_applescript: "Studio Mac" };

let service: FakeService;
let view: Mounted;
let bridge: FakeBridge;
let client: ServiceClient;
let api: SettingsApi;

// The test page's own local storage, new for each test.
let memory: MemoryStorage;
// The card's relay commands and the session's tokens go through the one client of the page's
// shell (none outside the window), the session's user cache to the test page's storage.
function handTo(shell: QuorBridge | undefined) {
  const commands = createCommandClient(shell);
  const storage = createStorage(memory);
  api = createSettingsApi(commands);
  client = createServiceClient({ base: service.url, tokens: createSession(service.url, createSecrets(commands, storage), storage).tokens() });
}

beforeAll(async () => {
  service = await new FakeService().start();
});
afterAll(() => service.stop());
beforeEach(() => {
  service.requests.length = 0;
  service.routes.delete("/api/auth/refresh");
  service.routes.set("/api/device/pair/pending", (_r, res) => json(res, 200, { hasPending: false }));
  memory = new MemoryStorage();
  handTo(undefined);
  view = mount();
});
afterEach(() => {
  view.unmount();
});

async function open(config: FakeBridgeConfig = { answers: RELAY, secrets: TOKENS }) {
  const made = createFakeBridge(config);
  bridge = made.bridge;
  handTo(made.shell);
  await act(async () => view.root.render(<RemoteAccessCard service={client} api={api} />));
  await until(() => bridge.callsOf("relay_get_fingerprint").length > 0 || bridge.callsOf("relay_status").length > 0);
  await settle();
}
const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 5)));
const field = () => view.host.querySelector<HTMLInputElement>('input[aria-label="Pairing code"]')!;
const pairButton = () => buttonByText(view.host, "Pair");
async function type(value: string) {
  await act(async () => {
    setValue(field(), value);
  });
}
async function paste(text: string) {
  await act(async () => {
    const event = new Event("paste", { bubbles: true, cancelable: true }) as Event & { clipboardData: unknown };
    event.clipboardData = { getData: () => text };
    field().dispatchEvent(event);
  });
}

describe("the code field", () => {
  it("keeps the six digits of a pasted 12-34-56, drops a seventh and never shows letters", async () => {
    await open();
    await paste("12-34-56");
    expect(field().value).toBe("123456");
    expect(pairButton().disabled).toBe(false);
    await type("1234567");
    expect(field().value).toBe("123456");
    await type("12ab");
    expect(field().value).toBe("12");
    expect(pairButton().disabled).toBe(true);
  });
});

describe("pairing", () => {
  it.each([
    ["a server error text", (res: ServerResponse) => json(res, 400, { error: "Code expired" }), "Code expired"],
    ["a failure without a text", (res: ServerResponse) => json(res, 500, {}), "Pairing failed"],
    ["an answer that is not JSON", (res: ServerResponse) => res.writeHead(502, { "Content-Type": "text/html" }).end("<html>bad gateway</html>"), "Connection failed. Check your internet."],
  ])("%s is shown", async (_name, answer, shown) => {
    service.routes.set("/api/device/pair/confirm", (_r, res) => answer(res));
    await open();
    await paste("123456");
    await act(async () => pairButton().click());
    await until(() => !!view.host.querySelector('[role="alert"]'));
    expect(view.host.querySelector('[role="alert"]')!.textContent).toContain(shown);
    expect(bridge.callsOf("relay_configure")).toHaveLength(0);
  });

  it("a successful pairing sends code, fingerprint and name, then switches the relay on with the token", async () => {
    service.routes.set("/api/device/pair/confirm", (_r, res) => json(res, 200, { deviceId: "dev-9" }));
    await open({ answers: { ...RELAY, relay_configure: "Relay configured" }, secrets: TOKENS });
    expect(view.host.textContent).toContain("0123456789ab...");
    await paste("654321");
    await act(async () => pairButton().click());
    await until(() => view.host.textContent!.includes("Paired successfully! Remote access is now active."));
    const [confirm] = service.calls("/api/device/pair/confirm");
    expect(confirm.headers.authorization).toBe("Bearer acc-1");
    expect(confirm.body).toEqual({ code: "654321", deviceFingerprint: "0123456789abcdef", deviceName: "Studio Mac" });
    await until(() => bridge.callsOf("relay_configure").length === 1);
    expect(bridge.callsOf("relay_configure")[0].args).toEqual({ jwt: "acc-1", enabled: true, deviceId: "dev-9" });
    await settle();
    expect(view.host.querySelector('[role="switch"]')!.getAttribute("aria-checked")).toBe("true");
    expect(view.host.textContent).toContain("Connecting...");
  });
});

describe("the token of a pairing", () => {
  // A JWT whose payload carries `exp` seconds from now.
  const jwt = (inSeconds: number, label: string) =>
    "h." + Buffer.from(JSON.stringify({ exp: Math.floor(Date.now() / 1000) + inSeconds, label })).toString("base64url") + ".s";

  it.each([
    { name: "a token near its expiry is renewed before the request", exp: 30, confirm: [200], sent: ["fresh"], refreshes: 1 },
    { name: "a 401 on the confirmation renews once and repeats", exp: 3600, confirm: [401, 200], sent: ["stored", "fresh"], refreshes: 1 },
    { name: "a valid token is used as stored", exp: 3600, confirm: [200], sent: ["stored"], refreshes: 0 },
  ])("$name, and the relay gets the token the service accepted", async ({ exp, confirm, sent, refreshes }) => {
    const stored = jwt(exp, "stored");
    const fresh = jwt(3600, "fresh");
    const statuses = [...confirm];
    service.routes.set("/api/device/pair/confirm", (_r, res) => {
      const status = statuses.shift() ?? 500;
      json(res, status, status === 200 ? { deviceId: "dev-1" } : { error: "expired" });
    });
    service.routes.set("/api/auth/refresh", (_r, res) => json(res, 200, { accessToken: fresh, refreshToken: "r2" }));
    const secrets = { auth_tokens: JSON.stringify({ accessToken: stored, refreshToken: "r1" }) };
    await open({ answers: { ...RELAY, relay_configure: "Relay configured" }, secrets });
    await paste("123456");
    await act(async () => pairButton().click());
    await until(() => bridge.callsOf("relay_configure").length === 1);
    const label = (header: string | undefined) => JSON.parse(Buffer.from(header!.split(".")[1], "base64url").toString()).label;
    expect(service.calls("/api/device/pair/confirm").map((r) => label(r.headers.authorization))).toEqual(sent);
    expect(service.calls("/api/auth/refresh")).toHaveLength(refreshes);
    expect(bridge.callsOf("relay_configure")[0].args).toEqual({ jwt: refreshes ? fresh : stored, enabled: true, deviceId: "dev-1" });
  });
});

describe("the pending poll and the switch", () => {
  it("without a token nothing polls, and the switch sends jwt null", async () => {
    await open({ answers: { ...RELAY, relay_configure: "Relay configured" } });
    await settle();
    expect(service.calls("/api/device/pair/pending")).toHaveLength(0);
    await act(async () => view.host.querySelector<HTMLButtonElement>('[role="switch"]')!.click());
    await until(() => bridge.callsOf("relay_configure").length === 1);
    expect(bridge.callsOf("relay_configure")[0].args).toEqual({ jwt: null, enabled: true });
  });

  it("with a token polls at once and shows a waiting request", async () => {
    service.routes.set("/api/device/pair/pending", (_r, res) => json(res, 200, { hasPending: true }));
    await open();
    await until(() => view.host.textContent!.includes("Pairing request detected!"));
    expect(service.calls("/api/device/pair/pending")[0].headers.authorization).toBe("Bearer acc-1");
  });

  it("a refused switch shows what the relay reports", async () => {
    await open({ answers: RELAY, failures: { relay_configure: "poisoned lock: another task failed inside" }, secrets: TOKENS });
    await act(async () => view.host.querySelector<HTMLButtonElement>('[role="switch"]')!.click());
    await until(() => bridge.callsOf("relay_status").length === 2);
    await settle();
    expect(view.host.querySelector('[role="switch"]')!.getAttribute("aria-checked")).toBe("false");
  });

  it("with relay_status failing shows the relay off and no fingerprint, and pairing sends a null fingerprint", async () => {
    service.routes.set("/api/device/pair/confirm", (_r, res) => json(res, 200, { deviceId: "d" }));
    await open({ answers: { relay_get_fingerprint: "ff", relay_configure: "ok" }, failures: { relay_status: "poisoned lock: another task failed inside" }, secrets: TOKENS });
    expect(view.host.textContent).toContain("Disabled — enable to access this Mac remotely");
    expect(view.host.textContent).not.toContain("Device fingerprint");
    await paste("111111");
    await act(async () => pairButton().click());
    await until(() => service.calls("/api/device/pair/confirm").length === 1);
    expect((service.calls("/api/device/pair/confirm")[0].body as { deviceFingerprint: unknown; deviceName: unknown }).deviceFingerprint).toBeNull();
    expect((service.calls("/api/device/pair/confirm")[0].body as { deviceName: unknown }).deviceName).toBe("My Mac");
  });

  it("outside the window shows the desktop-only text and calls nothing", async () => {
    await act(async () => view.root.render(<RemoteAccessCard service={client} api={api} />));
    expect(view.host.textContent).toContain("Remote Access is only available in the desktop app.");
    expect(service.requests).toHaveLength(0);
  });
});
