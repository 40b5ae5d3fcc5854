// The window shell's page bridge. Shell mode is its presence, and nothing else.
export interface QuorBridge {
  invoke<T = unknown>(name: string, args?: unknown): Promise<T>;
  listen<T = unknown>(event: string, handler: (event: { event: string; payload: T }) => void): () => void;
}

declare global {
  interface Window {
    __QUOR__?: QuorBridge;
  }
}

export function bridge(): QuorBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__QUOR__;
}

export function isShell(): boolean {
  return bridge() !== undefined;
}
