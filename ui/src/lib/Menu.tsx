// The page's one menu: a list of actions opened from a button (aria-haspopup="menu"). Focus
// moves to its first item when it opens; the arrow keys, Home and End move between the items
// (disabled ones are skipped, the ends wrap round); Escape closes it and gives focus back to the
// opener, and so does a click anywhere outside it. Items are the elements with a menuitem role.
//
// An `anchored` menu is placed by the page itself beside its opener (fixed to the window, see
// placement.ts), so no scrolling or clipping container around the opener can cut it.
import { useEffect, useLayoutEffect, useRef, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import { placeInWindow } from "./placement";

const ITEMS = '[role="menuitem"], [role="menuitemradio"], [role="menuitemcheckbox"]';

function items(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(ITEMS)).filter(
    (e) => !(e as HTMLButtonElement).disabled && e.getAttribute("aria-disabled") !== "true",
  );
}

export interface MenuProps {
  label: string;
  // The control that opened the menu: focus returns to it, and a click on it is its own toggle,
  // not an outside click.
  opener: RefObject<HTMLElement | null>;
  onClose: () => void;
  className?: string;
  anchored?: boolean;
  children: ReactNode;
}

// Keeps an anchored menu inside the window while it is open: when its content grows (items
// listed late) or the window changes size, it is placed again.
function useAnchoredPlacement(box: RefObject<HTMLDivElement | null>, opener: RefObject<HTMLElement | null>, anchored: boolean) {
  useLayoutEffect(() => {
    const root = box.current;
    if (!anchored || !root) return;
    const place = () => {
      const anchor = opener.current?.getBoundingClientRect();
      if (!anchor) return;
      const view = { width: window.innerWidth, height: window.innerHeight };
      // The whole content's size, not the part a previous placement left visible.
      root.style.maxHeight = "none";
      root.style.maxWidth = view.width + "px";
      const size = { width: root.offsetWidth, height: root.scrollHeight };
      const at = placeInWindow(anchor, size, view);
      root.style.position = "fixed";
      root.style.left = at.left + "px";
      root.style.top = at.top + "px";
      root.style.right = "auto";
      root.style.bottom = "auto";
      root.style.maxWidth = at.maxWidth + "px";
      root.style.maxHeight = at.maxHeight + "px";
    };
    place();
    window.addEventListener("resize", place);
    const watcher = typeof ResizeObserver === "function" ? new ResizeObserver(() => place()) : null;
    for (const child of Array.from(root.children)) watcher?.observe(child);
    const added = typeof MutationObserver === "function" ? new MutationObserver(() => {
      watcher?.disconnect();
      for (const child of Array.from(root.children)) watcher?.observe(child);
      place();
    }) : null;
    added?.observe(root, { childList: true });
    return () => {
      window.removeEventListener("resize", place);
      watcher?.disconnect();
      added?.disconnect();
    };
  }, [box, opener, anchored]);
}

export function Menu({ label, opener, onClose, className, anchored = false, children }: MenuProps) {
  const box = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  useAnchoredPlacement(box, opener, anchored);

  useEffect(() => {
    const root = box.current;
    if (!root) return;
    (items(root)[0] ?? root).focus();
    const onPointerDown = (event: MouseEvent) => {
      const target = event.target instanceof Node ? event.target : null;
      if (!target || root.contains(target) || opener.current?.contains(target)) return;
      close.current();
    };
    document.addEventListener("mousedown", onPointerDown);
    return () => document.removeEventListener("mousedown", onPointerDown);
  }, [opener]);

  // Focus goes back to the opener when the menu goes while focus was in it (Escape, a chosen
  // item); a click outside leaves focus where the click put it.
  useEffect(() => {
    const root = box.current;
    return () => {
      const active = document.activeElement;
      if (!active || active === document.body || (root && root.contains(active))) opener.current?.focus();
    };
  }, [opener]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const root = box.current;
    if (!root) return;
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      opener.current?.focus();
      onClose();
      return;
    }
    const list = items(root);
    if (list.length === 0) return;
    const at = list.indexOf(document.activeElement as HTMLElement);
    let next: number | null = null;
    if (event.key === "ArrowDown") next = at < 0 ? 0 : (at + 1) % list.length;
    else if (event.key === "ArrowUp") next = at < 0 ? list.length - 1 : (at - 1 + list.length) % list.length;
    else if (event.key === "Home") next = 0;
    else if (event.key === "End") next = list.length - 1;
    if (next === null) return;
    event.preventDefault();
    list[next].focus();
  };

  return (
    <div ref={box} role="menu" aria-label={label} aria-orientation="vertical" tabIndex={-1} className={className} onKeyDown={onKeyDown}>
      {children}
    </div>
  );
}
