// @vitest-environment happy-dom
// The dating card against the fake maker's service, the self-directed switch and the privacy notes.
import { act, type ReactElement } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { createFakeBridge } from "../../../support/fake-bridge.js";
import { createCommandClient, type QuorBridge } from "../../../../src/lib/bridge";
import { FakeService, until, sendJson as json } from "../../../support/fake-service";
import { createDating } from "../../../../src/features/dating";
import { DatingCard } from "../../../../src/features/settings/cards/DatingCard";
import { Privacy } from "../../../../src/features/settings/cards/Privacy";
import { SelfDirectedCard } from "../../../../src/features/settings/cards/SelfDirectedCard";
import { createServiceClient, type ServiceClient } from "../../../../src/lib/serviceClient";
import { createSession } from "../../../../src/lib/session";
import { testServiceClient } from "../../../support/service-client";
import { createSecrets } from "../../../../src/lib/secrets";
import { createSelfDirected, type SelfDirected } from "../../../../src/lib/selfDirected";
import { buttonByText, mount, type Mounted } from "../../../support/render";
import { createStorage } from "../../../../src/lib/storage";
import { MemoryStorage } from "../../../support/memory-storage";

let service: FakeService;
let view: Mounted;
// The client as the page builds it: the session read from the (fake) secure store.
let client: ServiceClient;
// The test page's own local storage, new for each test.
let memory: MemoryStorage;
// The session reads its tokens through the page's client of the shell (none outside the window)
// and caches the user in the test page's storage.
function handTo(shell: QuorBridge | undefined) {
  const storage = createStorage(memory);
  client = createServiceClient({ base: service.url, tokens: createSession(service.url, createSecrets(createCommandClient(shell), storage), storage).tokens() });
}
// The page's self-directed flag, new for each test.
let flag: SelfDirected;
beforeAll(async () => {
  service = await new FakeService().start();
});
afterAll(() => service.stop());
beforeEach(() => {
  service.requests.length = 0;
  memory = new MemoryStorage();
  flag = createSelfDirected(createStorage(memory));
  // the session module renews a token at the same fake service
  handTo(undefined);
  view = mount();
});
afterEach(() => {
  view.unmount();
});
const render = (element: ReactElement) => act(async () => view.root.render(element));
const button = (text: string) => buttonByText(view.host, text);
const signedIn = () => handTo(createFakeBridge({ secrets: { auth_tokens: JSON.stringify({ accessToken: "acc", refreshToken: "r" }) } }).shell);

describe("dating card", () => {
  it.each([
    ["a deactivated profile", { profile: { display_alias: "Fox", status: "deactivated" } }],
    ["no profile", {}],
  ])("with %s shows the no-profile view", async (_name, answer) => {
    signedIn();
    service.routes.set("/api/dating/profile", (_r, res) => json(res, 200, answer));
    await render(<DatingCard dating={createDating(client, createStorage(new MemoryStorage()))} />);
    await until(() => view.host.textContent!.includes("No dating profile yet"));
    expect(service.calls("/api/dating/profile")[0].headers.authorization).toBe("Bearer acc");
  });

  it("without a session asks nothing", async () => {
    await render(<DatingCard dating={createDating(client, createStorage(new MemoryStorage()))} />);
    await until(() => view.host.textContent!.includes("No dating profile yet"));
    expect(service.requests).toHaveLength(0);
  });

  it("shows a profile and deactivates it only once confirmed in the page's dialog", async () => {
    signedIn();
    service.routes.set("/api/dating/profile", (_r, res) => json(res, 200, { profile: { display_alias: "Fox", hidden_topics: ["a", "b"], status: "active" } }));
    service.routes.set("/api/dating/profile/deactivate", (_r, res) => json(res, 200, { ok: true }));
    await render(<DatingCard dating={createDating(client, createStorage(new MemoryStorage()))} />);
    await until(() => view.host.textContent!.includes("Fox"));
    expect(view.host.textContent).toContain("Share level: balanced");
    expect(view.host.textContent).toContain("2 blocked");
    expect(view.host.textContent).toContain("Not set");
    await act(async () => button("Deactivate profile").click());
    expect(view.host.querySelector('[role="dialog"]')!.textContent).toContain("Deactivate your dating profile? Your Quors will stop matching.");
    await act(async () => button("Cancel").click());
    expect(service.calls("/api/dating/profile/deactivate")).toHaveLength(0);
    await act(async () => button("Deactivate profile").click());
    await act(async () => button("Deactivate").click());
    await until(() => view.host.textContent!.includes("No dating profile yet"));
    expect(service.calls("/api/dating/profile/deactivate")).toHaveLength(1);
  });

  it("renews a token the service refuses once and shows the profile from the repeated request", async () => {
    service.routes.set("/api/dating/profile", (r, res) =>
      r.headers.authorization === "Bearer fresh" ? json(res, 200, { profile: { display_alias: "Fox", status: "active" } }) : json(res, 401, {}),
    );
    await render(<DatingCard dating={createDating(testServiceClient(service.url, { access: async () => "stale", refresh: async () => "fresh" }), createStorage(new MemoryStorage()))} />);
    await until(() => view.host.textContent!.includes("Fox"));
    expect(service.calls("/api/dating/profile").map((r) => r.headers.authorization)).toEqual(["Bearer stale", "Bearer fresh"]);
  });
});

describe("self-directed switch", () => {
  it("sets the page's flag and stores it, and says on and off that only queued goals run", async () => {
    await render(<SelfDirectedCard flag={flag} />);
    const says = "Nothing acts on it yet: on or off, Quor runs only the goals you queue.";
    expect(view.host.textContent).toContain(says);
    await act(async () => view.host.querySelector<HTMLButtonElement>('[role="switch"]')!.click());
    expect(flag.on()).toBe(true);
    expect(memory.getItem("quor_self_directed")).toBe("true");
    expect(view.host.textContent).toContain(says);
    // No promise of goals it never generates, nor a warning of actions it never takes.
    expect(view.host.textContent).not.toContain("generates her own next goal");
    expect(view.host.textContent).not.toContain("act autonomously");
    await act(async () => view.host.querySelector<HTMLButtonElement>('[role="switch"]')!.click());
    expect(memory.getItem("quor_self_directed")).toBe("false");
  });

  it("names the control that turns Loop mode on", async () => {
    await render(<SelfDirectedCard flag={flag} />);
    expect(view.host.textContent).toContain("via the Loop button of the mode switch in the header");
    expect(view.host.textContent).not.toContain("∞");
  });
});

describe("privacy notes", () => {
  it.each([
    [true, "Cloud mode is on."],
    [false, "Cloud mode is off: no model request leaves this device."],
  ])("say what Cloud mode is and that it is %s now, and make no promise the build breaks", async (on, line) => {
    await render(<Privacy cloudMode={() => on} />);
    expect(view.host.querySelector('[data-testid="cloud-mode"]')!.textContent).toBe(line);
    expect(view.host.textContent).toContain("the route switch is not set to Local");
    // The cloud request carries history and memory, so the old promise would be false.
    expect(view.host.textContent).not.toContain("never your files, memory, or history");
  });
});
