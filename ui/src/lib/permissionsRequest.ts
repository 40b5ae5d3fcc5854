// Any part of the page that meets a missing macOS permission asks for the permissions screen
// through the page's one requests object, with its reason; the screen (drawn by the first-run
// screens) listens.
type Listener = (reason: string) => void;

export interface PermissionsRequests {
  request(reason: string): void;
  onRequest(listener: Listener): () => void;
}

export function createPermissionsRequests(): PermissionsRequests {
  const listeners = new Set<Listener>();
  let pending: string | null = null;
  return {
    // A request made before the screen listens is kept (the newest wins) and handed over when it
    // does.
    request(reason) {
      if (listeners.size === 0) {
        pending = reason;
        return;
      }
      for (const listener of Array.from(listeners)) listener(reason);
    },
    onRequest(listener) {
      listeners.add(listener);
      if (pending !== null) {
        const reason = pending;
        pending = null;
        listener(reason);
      }
      return () => listeners.delete(listener);
    },
  };
}
