// @vitest-environment happy-dom
// The dialog and menu primitives every panel and menu of the page uses: where focus goes, which
// keys they answer and what closes them.
import { act, useRef, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Dialog } from "../../src/lib/Dialog";
import { Menu } from "../../src/lib/Menu";
import { buttonByText, mount, type Mounted } from "../support/render";

let view: Mounted;

beforeEach(() => {
  view = mount();
});
afterEach(() => {
  view.unmount();
});

const byText = (text: string) => buttonByText(view.host, text);
const press = (key: string, shiftKey = false) =>
  act(() => {
    (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true }));
  });
const focused = () => document.activeElement?.textContent;

function DialogPage({ onClose }: { onClose?: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button onClick={() => setOpen(true)}>Open</button>
      <button>Behind</button>
      {open && (
        <Dialog
          label="Settings"
          onClose={() => {
            onClose?.();
            setOpen(false);
          }}
        >
          <button>First</button>
          <button>Last</button>
        </Dialog>
      )}
    </>
  );
}

describe("dialog", () => {
  it("is a labelled modal dialog that takes focus, holds it, and gives it back on Escape", () => {
    const closed = vi.fn();
    act(() => view.root.render(<DialogPage onClose={closed} />));
    byText("Open").focus();
    act(() => byText("Open").click());
    const dialog = view.host.querySelector('[role="dialog"]')!;
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(dialog.getAttribute("aria-label")).toBe("Settings");
    expect(focused()).toBe("First");

    // Tab and Shift-Tab go round inside.
    byText("Last").focus();
    press("Tab");
    expect(focused()).toBe("First");
    press("Tab", true);
    expect(focused()).toBe("Last");

    // Focus that lands behind the dialog comes back.
    act(() => byText("Behind").focus());
    expect(focused()).toBe("First");

    press("Escape");
    expect(closed).toHaveBeenCalledTimes(1);
    expect(view.host.querySelector('[role="dialog"]')).toBeNull();
    expect(focused()).toBe("Open");
  });
});

describe("dialog over a dialog", () => {
  it("the newer one holds focus, and closing it gives focus back to the older one", () => {
    function Two() {
      const [second, setSecond] = useState(false);
      // Side by side, as the page draws a screen after the open panel.
      return (
        <>
          <Dialog label="Panel" onClose={() => undefined}>
            <button onClick={() => setSecond(true)}>Open second</button>
          </Dialog>
          {second && (
            <Dialog label="Screen" onClose={() => setSecond(false)}>
              <button>Inner</button>
            </Dialog>
          )}
        </>
      );
    }
    act(() => view.root.render(<Two />));
    expect(focused()).toBe("Open second");
    act(() => byText("Open second").click());
    expect(focused()).toBe("Inner");
    act(() => byText("Open second").focus());
    expect(focused()).toBe("Inner");
    press("Escape");
    expect(view.host.querySelectorAll('[role="dialog"]')).toHaveLength(1);
    expect(focused()).toBe("Open second");
  });
});

function MenuPage({ onClose }: { onClose: () => void }) {
  const [open, setOpen] = useState(false);
  const opener = useRef<HTMLButtonElement>(null);
  return (
    <>
      <button ref={opener} aria-haspopup="menu" onClick={() => setOpen(!open)}>
        Model
      </button>
      <button>Elsewhere</button>
      {open && (
        <Menu
          label="Model"
          opener={opener}
          onClose={() => {
            onClose();
            setOpen(false);
          }}
        >
          <h3>Tiers</h3>
          <button role="menuitemradio" aria-checked="true">
            Fast
          </button>
          <button role="menuitemradio" aria-checked="false" disabled>
            Power
          </button>
          <button role="menuitemradio" aria-checked="false">
            Balanced
          </button>
          <button role="menuitem">Settings</button>
        </Menu>
      )}
    </>
  );
}

describe("menu", () => {
  function openMenu(closed: () => void) {
    act(() => view.root.render(<MenuPage onClose={closed} />));
    byText("Model").focus();
    act(() => byText("Model").click());
    expect(view.host.querySelector('[role="menu"]')?.getAttribute("aria-label")).toBe("Model");
  }

  it("moves between its enabled items with the arrows, Home and End, round the ends", () => {
    openMenu(vi.fn());
    expect(focused()).toBe("Fast");
    const walk = [
      ["ArrowDown", "Balanced"],
      ["ArrowDown", "Settings"],
      ["ArrowDown", "Fast"],
      ["ArrowUp", "Settings"],
      ["Home", "Fast"],
      ["End", "Settings"],
    ];
    for (const [key, item] of walk) {
      press(key);
      expect([key, focused()]).toEqual([key, item]);
    }
  });

  it("Escape closes it and gives focus back to its button", () => {
    const closed = vi.fn();
    openMenu(closed);
    press("ArrowDown");
    press("Escape");
    expect(closed).toHaveBeenCalledTimes(1);
    expect(view.host.querySelector('[role="menu"]')).toBeNull();
    expect(focused()).toBe("Model");
  });

  it("a click outside closes it; a click on its own button is the button's toggle", () => {
    const closed = vi.fn();
    openMenu(closed);
    act(() => byText("Model").dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(closed).not.toHaveBeenCalled();
    act(() => byText("Fast").dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(closed).not.toHaveBeenCalled();
    act(() => byText("Elsewhere").dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(closed).toHaveBeenCalledTimes(1);
    expect(view.host.querySelector('[role="menu"]')).toBeNull();
  });
});
