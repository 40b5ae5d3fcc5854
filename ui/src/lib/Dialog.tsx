// The page's one dialog: everything drawn over the page as a modal (the panels, later screens)
// goes through it. Focus moves into it when it opens and stays in it (Tab and Shift-Tab go round
// its controls), Escape closes it, and when it goes focus returns to what had it before, usually
// the control that opened it.
import { useEffect, useRef, type KeyboardEvent, type ReactNode } from "react";

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), iframe, [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

export function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((e) => !e.closest("[inert]"));
}

// The dialogs open now, the newest last: only the newest holds focus, so a dialog opened over
// another (a screen over a panel) is not fought over.
const open: HTMLElement[] = [];

// Focus goes back to `opener` when the caller's element goes, if it is still on the page.
export function useReturnFocus(): void {
  useEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    return () => {
      if (opener && opener.isConnected) opener.focus();
    };
  }, []);
}

export interface DialogProps {
  label: string;
  onClose: () => void;
  className?: string;
  children: ReactNode;
  [data: `data-${string}`]: string | undefined;
}

export function Dialog({ label, onClose, className, children, ...data }: DialogProps) {
  const box = useRef<HTMLDivElement>(null);
  useReturnFocus();

  // In: the first control, else the dialog itself.
  useEffect(() => {
    const root = box.current;
    if (!root) return;
    open.push(root);
    (focusables(root)[0] ?? root).focus();
    // Held: focus that lands outside (a click on the page behind, a script) comes back.
    const onFocusIn = (event: FocusEvent) => {
      if (open[open.length - 1] !== root) return;
      if (event.target instanceof Node && !root.contains(event.target)) (focusables(root)[0] ?? root).focus();
    };
    document.addEventListener("focusin", onFocusIn);
    return () => {
      document.removeEventListener("focusin", onFocusIn);
      open.splice(open.indexOf(root), 1);
    };
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      onClose();
      return;
    }
    if (event.key !== "Tab" || !box.current) return;
    const items = focusables(box.current);
    if (items.length === 0) {
      event.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const active = document.activeElement;
    if (event.shiftKey && (active === first || active === box.current)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && active === last) {
      event.preventDefault();
      first.focus();
    }
  };

  return (
    <div ref={box} role="dialog" aria-modal="true" aria-label={label} tabIndex={-1} className={className} onKeyDown={onKeyDown} {...data}>
      {children}
    </div>
  );
}
