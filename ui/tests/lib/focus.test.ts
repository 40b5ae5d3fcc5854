// @vitest-environment happy-dom
// The page's focus primitives: when focus counts as lost, where a view's start is, and the Tab
// key's round that never stops on nothing.
import { afterEach, describe, expect, it } from "vitest";
import { focusLost, focusStart, keepTabInPage } from "../../src/lib/focus";

afterEach(() => {
  document.body.innerHTML = "";
});

const tab = (shift = false) => {
  const event = new KeyboardEvent("keydown", { key: "Tab", shiftKey: shift, bubbles: true, cancelable: true });
  (document.activeElement ?? document.body).dispatchEvent(event);
  return event;
};

describe("focus primitives", () => {
  it("focus is lost on the body, and on a control that has just been disabled", () => {
    document.body.innerHTML = `<button id="b">B</button>`;
    const button = document.getElementById("b") as HTMLButtonElement;
    expect(focusLost()).toBe(true);
    button.focus();
    expect(focusLost()).toBe(false);
    button.disabled = true;
    expect(focusLost()).toBe(true);
  });

  it.each([
    { case: "a marked element first", html: `<nav><a href="/">Back</a></nav><h1>Title</h1><button data-focus-start>Settings</button>`, lands: "Settings" },
    { case: "else the first heading, out of the Tab round", html: `<nav><a href="/">Back</a></nav><button>Back to hero</button><h2>Step</h2>`, lands: "Step" },
    { case: "else the first control outside the page's navigation", html: `<nav><a href="/">Back</a></nav><p>Text</p><button>Go</button>`, lands: "Go" },
  ])("a view's start: $case", ({ html, lands }) => {
    document.body.innerHTML = `<main>${html}</main>`;
    expect(focusStart(document.querySelector("main")!)).toBe(true);
    expect(document.activeElement?.textContent).toBe(lands);
    if (document.activeElement?.tagName.startsWith("H")) expect(document.activeElement.getAttribute("tabindex")).toBe("-1");
  });

  it("Tab from the last control goes to the first and Shift-Tab back; a key a dialog took is left alone", () => {
    document.body.innerHTML = `<button id="first">First</button><button id="middle">Middle</button><button id="last">Last</button>`;
    const remove = keepTabInPage(document);
    try {
      document.getElementById("last")!.focus();
      expect(tab().defaultPrevented).toBe(true);
      expect(document.activeElement?.id).toBe("first");
      expect(tab(true).defaultPrevented).toBe(true);
      expect(document.activeElement?.id).toBe("last");
      // Inside the round the engine moves focus itself.
      document.getElementById("middle")!.focus();
      expect(tab().defaultPrevented).toBe(false);
      // A dialog that went round by itself has taken the key already.
      document.getElementById("last")!.focus();
      const taken = new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true });
      taken.preventDefault();
      document.getElementById("last")!.dispatchEvent(taken);
      expect(document.activeElement?.id).toBe("last");
    } finally {
      remove();
    }
  });
});
