// Page-wide state that start-up and the background loops fill in and the screens read. The page
// builds one store; whoever fills or reads it is handed that store.

export type LocalModelState = "working" | "failed" | null;

export interface PageState {
  ramGB: number;
  versionWarning: string;
  ollamaPorts: number[];
  updateAvailable: unknown;
  serverOnline: boolean;
  localModel: LocalModelState;
  localModelReason: "metal_compat" | "local_failed" | null;
  unreadDating: number;
  waitingResults: number;
}

export interface PageStateStore {
  get(): PageState;
  update(change: Partial<PageState>): void;
  subscribe(listener: (state: PageState) => void): () => void;
}

// Until the system facts say more, the main inference server (at `mainPort`) is the one reachable.
export function createPageState(mainPort: number): PageStateStore {
  let state: PageState = {
    ramGB: 0,
    versionWarning: "",
    ollamaPorts: [mainPort],
    updateAvailable: null,
    serverOnline: false,
    localModel: null,
    localModelReason: null,
    unreadDating: 0,
    waitingResults: 0,
  };
  const listeners = new Set<(state: PageState) => void>();
  return {
    get: () => state,
    update(change) {
      state = { ...state, ...change };
      for (const listener of Array.from(listeners)) listener(state);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
