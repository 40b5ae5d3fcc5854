// @vitest-environment happy-dom
// The composition root: one page from one env, every start-up step handed over as data, and the
// view reaching the page through its one context.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { compose, type Page } from "../../src/app/compose";
import { PageContext } from "../../src/app/PageContext";
import { AFTER_SESSION_STEPS, EARLY_STEPS, IMMEDIATE_STEPS } from "../../src/app/startPage";
import { StartPageView } from "../../src/app/StartPageView";
import { FakeService, sendJson, until } from "../support/fake-service";
import { fakeEnv, shellEnv } from "../support/page-env";
import type { PageEnv } from "../../src/app/pageEnv";
import { mount, type Mounted } from "../support/render";

let view: Mounted;
// The env of the test's page, outside the window with a storage of its own.
let env: PageEnv;
beforeEach(() => {
  env = fakeEnv();
  view = mount();
});
afterEach(() => {
  view.unmount();
  vi.restoreAllMocks();
});

describe("compose", () => {
  it("hands over one step for each start-up name the runner orders, and no other", () => {
    const { steps } = compose(env);
    // The panel from the address is the chat view's own: the start page has no step for it.
    const named = [...EARLY_STEPS, ...IMMEDIATE_STEPS, ...AFTER_SESSION_STEPS].filter((name) => name !== "panel").sort();
    expect(Object.keys(steps).sort()).toEqual(named);
  });

  it("builds a page of its own each time: two pages share no chat or watchers", () => {
    const [a, b] = [compose(env), compose(env)];
    expect(a.chat).not.toBe(b.chat);
    expect(a.watchers.heartbeat).not.toBe(b.watchers.heartbeat);
    expect(a.slots).not.toBe(b.slots);
  });
});

describe("the maker's service", () => {
  it("is reached at the env's base by the page's one client, which the dating object calls through", async () => {
    const services = [await new FakeService().start(), await new FakeService().start()];
    try {
      for (const service of services) service.routes.set("/api/dating/stats", (_r, res) => sendJson(res, 200, { stats: { total_matches: 2 } }));
      const pages = services.map((service) => compose(fakeEnv({ serviceBase: service.url + "/" })));
      expect(pages.map((p) => p.service.base)).toEqual(services.map((service) => service.url));
      expect(pages[0].dating).not.toBe(pages[1].dating);
      expect((await pages[1].dating.call("stats")).data).toEqual({ stats: { total_matches: 2 } });
      expect(services.map((service) => service.calls("/api/dating/stats").length)).toEqual([0, 1]);
    } finally {
      await Promise.all(services.map((service) => service.stop()));
    }
  });
});

describe("the page's one session", () => {
  // A JWT that stays valid for an hour: only a 401 makes the page renew it.
  const jwt = (label: string) => "h." + Buffer.from(JSON.stringify({ exp: Math.floor(Date.now() / 1000) + 3600, label })).toString("base64url") + ".s";

  it("renews a rejected token once for the service client and the cloud stream at once", async () => {
    const service = await new FakeService().start();
    try {
      const [stale, fresh] = [jwt("stale"), jwt("fresh")];
      const { env: signedIn } = shellEnv({ secrets: { auth_tokens: JSON.stringify({ accessToken: stale, refreshToken: "r1" }) } }, { serviceBase: service.url });
      const accepted = (auth: string | undefined) => auth === `Bearer ${fresh}`;
      service.routes.set("/api/dating/stats", (r, res) => sendJson(res, accepted(r.headers.authorization) ? 200 : 401, { stats: {} }));
      service.routes.set("/api/chat/stream", (r, res) => {
        if (!accepted(r.headers.authorization)) return sendJson(res, 401, { error: "expired" });
        res.writeHead(200, { "Content-Type": "text/event-stream" });
        res.end(`data: ${JSON.stringify({ type: "content_block_delta", delta: { text: "hi" } })}\n\ndata: [DONE]\n\n`);
      });
      // The renewal answers only once both callers were refused, so both are waiting on it.
      service.routes.set("/api/auth/refresh", (_r, res) =>
        void until(() => service.calls("/api/dating/stats").length === 1 && service.calls("/api/chat/stream").length === 1).then(() =>
          sendJson(res, 200, { accessToken: fresh, refreshToken: "r2" }),
        ),
      );
      const page = compose(signedIn);
      const stream = page.chat.seams.proxyStream!([{ role: "user", content: "hi" }], { token: stale, system: "", model: "m", signal: new AbortController().signal });
      const streamed = (async () => {
        let text = "";
        for await (const piece of stream) text += piece;
        return text;
      })();
      const [stats, text] = await Promise.all([page.service.request("/api/dating/stats"), streamed]);
      expect(stats.status).toBe(200);
      expect(text).toBe("hi");
      expect(service.calls("/api/auth/refresh").map((r) => r.body)).toEqual([{ refreshToken: "r1" }]);
    } finally {
      await service.stop();
    }
  });
});

describe("the start page's view", () => {
  it("is drawn only inside the page's context", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(() => act(() => view.root.render(<StartPageView />))).toThrow("The page was drawn outside its PageContext");
  });

  it("shows the splash until the session check has ended, then the chat", async () => {
    let ended!: () => void;
    const own = fakeEnv();
    const page: Page = { ...compose(own), sessionChecked: new Promise<void>((resolve) => (ended = resolve)) };
    act(() =>
      view.root.render(
        <PageContext.Provider value={page}>
          <StartPageView />
        </PageContext.Provider>,
      ),
    );
    expect(view.host.querySelector('[aria-label="Starting Quor"]')).not.toBeNull();
    await act(async () => ended());
    // The chat is drawn, still under the splash until the start-up screens know which is due.
    expect(view.host.querySelector("[data-quor-input]")).not.toBeNull();
    expect(view.host.querySelector('[aria-label="Starting Quor"]')).not.toBeNull();
    expect(view.host.querySelector(".chat")!.classList.contains("covered")).toBe(true);
    // A Mac that passed them: none is due, and the chat shows.
    own.storage!.setItem("quor_onboarding_complete", "true");
    own.storage!.setItem("quor_permissions_checked", "true");
    await act(async () => void (await page.steps.onboarding!.run({ startOnce: () => false })));
    expect(view.host.querySelector('[aria-label="Starting Quor"]')).toBeNull();
    expect(view.host.querySelector(".chat")!.classList.contains("covered")).toBe(false);
  });
});
