// Focus that would otherwise fall to the page's body. A control that goes while it has focus (a
// button swapped for another, a deleted row, a closed side panel) leaves focus on the body, where
// the keyboard user has lost their place; a page that has just loaded starts there too. And past
// the last control the web view has no browser chrome to go to: Tab stops once on nothing before
// it comes round to the first control again.
import { useEffect, type RefObject } from "react";

// Whether nothing on the page has focus: the body, or no element at all, holds it, or a control
// that has just been disabled, which the engine will take it from.
export function focusLost(doc: Document = document): boolean {
  const active = doc.activeElement;
  return !active || active === doc.body || active === doc.documentElement || (active as HTMLButtonElement).disabled === true;
}

const TABBABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), iframe, [tabindex], [contenteditable="true"]';

function shown(element: HTMLElement): boolean {
  if (element.closest("[inert]")) return false;
  if (typeof element.checkVisibility === "function") return element.checkVisibility({ visibilityProperty: true });
  return element.getClientRects().length > 0 && getComputedStyle(element).visibility !== "hidden";
}

// The elements the Tab key stops at under `root`, in their order (the page sets no positive
// tabindex, so that is the document's order).
export function tabStops(root: ParentNode): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(TABBABLE)).filter((e) => e.tabIndex >= 0 && shown(e));
}

// Tab from the page's last control goes to its first, Shift-Tab from the first to the last, so
// the cycle has no stop on nothing. A dialog keeps its own round (and says so by taking the key).
// Returns the function that removes it.
export function keepTabInPage(doc: Document = document): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Tab" || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
    const stops = tabStops(doc.body);
    if (stops.length === 0) return;
    const active = doc.activeElement;
    const target = event.shiftKey ? (active === stops[0] ? stops[stops.length - 1] : null) : active === stops[stops.length - 1] ? stops[0] : null;
    if (!target) return;
    event.preventDefault();
    target.focus();
  };
  doc.addEventListener("keydown", onKeyDown);
  return () => doc.removeEventListener("keydown", onKeyDown);
}

// Focuses the start of the view under `root`: the element it marks with `data-focus-start`, else
// its first heading (made focusable by script alone), else its first control; the page's own
// navigation (a way back, say) is not the view's. Returns whether something took focus.
export function focusStart(root: HTMLElement): boolean {
  const own = (e: HTMLElement) => !e.closest("nav");
  const target =
    root.querySelector<HTMLElement>("[data-focus-start]") ?? Array.from(root.querySelectorAll<HTMLElement>("h1, h2")).find(own) ?? tabStops(root).find(own);
  if (!target) return false;
  // A heading takes focus from script only: it stays out of the Tab key's round.
  if (target.tabIndex < 0 && !target.hasAttribute("tabindex")) target.setAttribute("tabindex", "-1");
  target.focus();
  return target.ownerDocument.activeElement === target;
}

// Each time `view` names a new view under `root` (the first time included: the page's arrival),
// focus that nothing holds goes to the view's start (`focusStart`). Focus the user put somewhere
// is left where it is.
export function useFocusOnArrival(root: RefObject<HTMLElement | null>, view: string): void {
  useEffect(() => {
    const element = root.current;
    if (element && focusLost(element.ownerDocument)) focusStart(element);
  }, [root, view]);
}

// Whether this document was loaded by a move back or forward in the history (the window's
// Alt+Left among them).
export function cameThroughHistory(win: Window = window): boolean {
  const entry = win.performance?.getEntriesByType?.("navigation")[0] as PerformanceNavigationTiming | undefined;
  return entry?.type === "back_forward";
}

// A page the user comes back to through the history starts with focus on its body, where the
// keyboard user sees no ring and has lost their place: `focus` puts it on the view's start, when
// nothing else (a dialog reopened from the address) has taken it. Both ways back count: a new load
// by the move, and the engine showing the page it kept.
export function useFocusOnReturn(focus: () => void, win: Window = window): void {
  useEffect(() => {
    if (cameThroughHistory(win) && focusLost(win.document)) focus();
    const onShow = (event: PageTransitionEvent) => {
      if (event.persisted && focusLost(win.document)) focus();
    };
    win.addEventListener("pageshow", onShow);
    return () => win.removeEventListener("pageshow", onShow);
  }, [focus, win]);
}
