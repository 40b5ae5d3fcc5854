// Runs a hook inside a component of its own so a test can call its actions and read its state
// after each render, without the markup of the screen that uses it.
import { act } from "react";
import { mount } from "./render";

export interface HookProbe<T> {
  // What the hook returned at its latest render.
  readonly current: T;
  // How many times the hook has rendered: a test that expects no update checks it stays put.
  readonly renders: number;
  unmount(): void;
}

export function probeHook<T>(useIt: () => T): HookProbe<T> {
  const view = mount();
  let latest: { value: T } | null = null;
  let renders = 0;
  function Probe() {
    latest = { value: useIt() };
    renders += 1;
    return null;
  }
  act(() => view.root.render(<Probe />));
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
