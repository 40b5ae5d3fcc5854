// Runs a hook inside a component of its own so a test can call its actions and read its state
// after each render, without the markup of the screen that uses it.
import { act } from "react";
import { flushSync } from "react-dom";
import { mount } from "./render";

export interface HookProbe<T> {
  // What the hook returned at its latest render.
  readonly current: T;
  // How many times the hook has rendered: a test that expects no update checks it stays put.
  readonly renders: number;
  unmount(): void;
}

// With { act: false } the hook renders as in the page and a test waits for answers from a real
// server by polling (see render.tsx's mount).
export function probeHook<T>(useIt: () => T, options: { act?: boolean } = {}): HookProbe<T> {
  const withAct = options.act ?? true;
  const view = mount({ act: withAct });
  let latest: { value: T } | null = null;
  let renders = 0;
  function Probe() {
    latest = { value: useIt() };
    renders += 1;
    return null;
  }
  if (withAct) act(() => view.root.render(<Probe />));
  else flushSync(() => view.root.render(<Probe />));
  return {
    get current() {
      if (!latest) throw new Error("the hook has not rendered");
      return latest.value;
    },
    get renders() {
      return renders;
    },
    unmount: () => view.unmount(),
  };
}

// Lets the answers already due (fake bridge, fake fetch) arrive and React render them.
export const settle = () => act(async () => new Promise<void>((resolve) => setTimeout(resolve, 0)));
