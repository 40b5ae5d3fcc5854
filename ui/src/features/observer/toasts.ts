// The small toasts of the observer: suggestions stay 8 s, what was learned 3 s, and each leaves
// with a short exit animation. When a suggestion toast ends, whoever counts them hears of it.
export type ToastType = "suggestion" | "correction" | "preference" | "memory";

export interface Toast {
  id: string;
  message: string;
  type: ToastType;
  leaving: boolean;
}

export const MAX_TOASTS = 5;
export const SUGGESTION_MS = 8000;
export const OTHER_MS = 3000;
export const EXIT_MS = 300;

export interface ToastStack {
  raise(message: string, type?: ToastType): string;
  // Closed by the user or by its own timer: it leaves, then goes.
  close(id: string): void;
  // The newest five, oldest of them first.
  shown(): Toast[];
  subscribe(listener: (list: Toast[]) => void): () => void;
}

// `suggestionEnded`: told each time a suggestion toast ends (the observer counts them).
export function createToasts(suggestionEnded: () => void): ToastStack {
  let toasts: Toast[] = [];
  const listeners = new Set<(list: Toast[]) => void>();
  const timers = new Map<string, ReturnType<typeof setTimeout>>();

  function publish(): void {
    for (const listener of Array.from(listeners)) listener(toasts);
  }

  function raiseToast(message: string, type: ToastType = "memory"): string {
    const id = crypto.randomUUID();
    toasts = [...toasts, { id, message, type, leaving: false }];
    timers.set(id, setTimeout(() => closeToast(id), type === "suggestion" ? SUGGESTION_MS : OTHER_MS));
    publish();
    return id;
  }

  function closeToast(id: string): void {
    const toast = toasts.find((t) => t.id === id);
    if (!toast || toast.leaving) return;
    clearTimeout(timers.get(id));
    toasts = toasts.map((t) => (t.id === id ? { ...t, leaving: true } : t));
    if (toast.type === "suggestion") suggestionEnded();
    publish();
    timers.set(
      id,
      setTimeout(() => {
        timers.delete(id);
        toasts = toasts.filter((t) => t.id !== id);
        publish();
      }, EXIT_MS),
    );
  }

  function shownToasts(): Toast[] {
    return toasts.slice(-MAX_TOASTS);
  }

  function subscribeToasts(listener: (list: Toast[]) => void): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  }

  return { raise: raiseToast, close: closeToast, shown: shownToasts, subscribe: subscribeToasts };
}
