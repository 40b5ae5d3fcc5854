// @vitest-environment happy-dom
// The composition root: one page from one env, every start-up step handed over as data, and the
// view reaching the page through its one context.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { compose, type Page } from "../../src/app/compose";
import { PageContext } from "../../src/app/PageContext";
import { AFTER_SESSION_STEPS, EARLY_STEPS, IMMEDIATE_STEPS } from "../../src/app/startPage";
import { StartPageView } from "../../src/app/StartPageView";
import { fakeEnv } from "../support/page-env";
import { mount, type Mounted } from "../support/render";

let view: Mounted;
beforeEach(() => {
  localStorage.clear();
  view = mount();
});
afterEach(() => {
  view.unmount();
  vi.restoreAllMocks();
});

const env = fakeEnv();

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

describe("the start page's view", () => {
  it("is drawn only inside the page's context", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(() => act(() => view.root.render(<StartPageView />))).toThrow("The page was drawn outside its PageContext");
  });

  it("shows the splash until the session check has ended, then the chat", async () => {
    let ended!: () => void;
    const page: Page = { ...compose(env), sessionChecked: new Promise<void>((resolve) => (ended = resolve)) };
    act(() =>
      view.root.render(
        <PageContext.Provider value={page}>
          <StartPageView />
        </PageContext.Provider>,
      ),
    );
    expect(view.host.querySelector('[aria-label="Starting Quor"]')).not.toBeNull();
    await act(async () => ended());
    expect(view.host.querySelector('[aria-label="Starting Quor"]')).toBeNull();
    expect(view.host.querySelector("[data-quor-input]")).not.toBeNull();
  });
});
