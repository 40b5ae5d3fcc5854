// Page-wide state that start-up and the background loops fill in and the screens read.
import { FIXED_INFERENCE_SERVER } from "./inferenceServer";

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

const initial = (): PageState => ({
  ramGB: 0,
  versionWarning: "",
  ollamaPorts: [FIXED_INFERENCE_SERVER.mainPort],
  updateAvailable: null,
  serverOnline: false,
  localModel: null,
  localModelReason: null,
  unreadDating: 0,
  waitingResults: 0,
});

let state: PageState = initial();
const listeners = new Set<(state: PageState) => void>();

export function pageState(): PageState {
  return state;
}

export function updatePageState(change: Partial<PageState>): void {
  state = { ...state, ...change };
  for (const listener of Array.from(listeners)) listener(state);
}

export function subscribePageState(listener: (state: PageState) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function resetPageState(): void {
  state = initial();
  listeners.clear();
}
