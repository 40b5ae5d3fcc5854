// Mounting React trees in happy-dom for component tests: a fresh host element and root per test,
// taken down again by the test's own afterEach (so each file keeps its teardown order), and the
// small event helpers the tests drive forms with.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";

export interface Mounted {
  readonly host: HTMLDivElement;
  readonly root: Root;
  // A fresh root in the same host, the old tree unmounted first: the same page mounting again.
  remount(): void;
  // Unmounts the tree (inside act unless mounted with { act: false }) and removes the host.
  unmount(): void;
}

// With { act: false } the caller renders with flushSync and waits by polling, and React is not
// told it runs under act (its act warnings would be noise there).
export function mount(options: { act?: boolean } = {}): Mounted {
  const withAct = options.act ?? true;
  if (withAct) (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  const host = document.createElement("div");
  document.body.append(host);
  let root = createRoot(host);
  const unmountRoot = () => (withAct ? act(() => root.unmount()) : root.unmount());
  return {
    host,
    get root() {
      return root;
    },
    remount() {
      unmountRoot();
      root = createRoot(host);
    },
    unmount() {
      unmountRoot();
      host.remove();
    },
  };
}

// React tracks an input's value through the prototype's setter; setting `value` on the element
// directly would not reach its onChange.
export function setValue(field: HTMLInputElement, value: string): void {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(field, value);
  field.dispatchEvent(new Event("input", { bubbles: true }));
}

// The first button below `scope` whose text is exactly `text`.
export const buttonByText = (scope: ParentNode, text: string) =>
  Array.from(scope.querySelectorAll<HTMLButtonElement>("button")).find((b) => b.textContent === text)!;
