// Any part of the page that meets a missing macOS permission asks for the permissions screen
// here, with its reason; the screen (drawn by the first-run screens) listens.
type Listener = (reason: string) => void;

const listeners = new Set<Listener>();
let pending: string | null = null;

// A request made before the screen listens is kept (the newest wins) and handed over when it does.
export function requestPermissionsScreen(reason: string): void {
  if (listeners.size === 0) {
    pending = reason;
    return;
  }
  for (const listener of Array.from(listeners)) listener(reason);
}

export function onPermissionsRequest(listener: Listener): () => void {
  listeners.add(listener);
  if (pending !== null) {
    const reason = pending;
    pending = null;
    listener(reason);
  }
  return () => listeners.delete(listener);
}

export function resetPermissionsRequests(): void {
  listeners.clear();
  pending = null;
}
