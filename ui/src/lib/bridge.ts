// The window shell's page bridge. Shell mode is its presence, and nothing else: every caller
// that chooses between a backend command and a fallback asks `isShell()`.
import { serviceUrlOf } from "./endpoints";

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface QuorBridge {
  invoke<T = unknown>(name: string, args?: unknown): Promise<T>;
  listen<T = unknown>(event: string, handler: (event: BridgeEvent<T>) => void): () => void;
  // The backend's inference-server address, set by the shell (checked where it is read).
  readonly inferenceServer?: unknown;
  // Set only by a test harness's stand-in for the shell: `setupPassed` counts the model-server
  // set-up as passed (checked where it is read).
  readonly testSwitches?: unknown;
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

// The text of a failure as the user or the model should read it: the bridge rejects with the
// command's error text (a string), page code throws Errors.
export function errorText(error: unknown, fallback = "Unknown error"): string {
  if (typeof error === "string") return error || fallback;
  if (error instanceof Error) return error.message || fallback;
  if (error && typeof error === "object" && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === "string" && message) return message;
  }
  return fallback;
}

// Remote mode serves only a browser client that picked one of the user's Macs: such a client is
// given the device and the service it is reached through. Inside the window the mode is always
// "shell"; the page itself has no remote device, so its commands go to the window or nowhere.
export interface RemoteDevice {
  deviceId: string;
  accessToken: string;
  // The maker's service that relays the command to the device.
  serviceBase: string;
}

export type ConnectionMode = "shell" | "remote" | "unavailable";

const REMOTE_TIMEOUT_MS = 30_000;

async function callRemote<T>(device: RemoteDevice, command: string, args: Record<string, unknown>): Promise<T> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new Error("Remote command timeout after 30s")), REMOTE_TIMEOUT_MS);
  try {
    const response = await fetch(serviceUrlOf(device.serviceBase, "/api/device/command"), {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${device.accessToken}` },
      body: JSON.stringify({ deviceId: device.deviceId, command, args, requestId: crypto.randomUUID() }),
      signal: controller.signal,
    });
    // A body that is not JSON reads as none: the status below decides.
    const body = (await response.json().catch(() => null)) as
      | { success?: boolean; error?: string; output?: T }
      | null;
    if (!response.ok) throw new Error(body?.error || `Remote command failed: ${response.status}`);
    if (!body || body.success === false) throw new Error(body?.error || "Command failed on device");
    return body.output as T;
  } finally {
    clearTimeout(timer);
  }
}

export interface CommandClient {
  mode(): ConnectionMode;
  call<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
}

export function createCommandClient(remote: RemoteDevice | null = null): CommandClient {
  const device = remote && remote.deviceId && remote.accessToken ? { ...remote } : null;
  return {
    mode: () => (isShell() ? "shell" : device ? "remote" : "unavailable"),
    call: async <T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> => {
      const shell = bridge();
      if (shell) {
        try {
          return await shell.invoke<T>(command, args);
        } catch (error) {
          throw error instanceof Error ? error : new Error(errorText(error, `Command ${command} failed`));
        }
      }
      if (device) return callRemote<T>(device, command, args);
      throw new Error(
        "Cannot call " + command + " — no connection available. " + "Connect a device in Settings to use Quor remotely.",
      );
    },
  };
}

// The page's own commands: the window's, with no remote device.
const pageCommands = createCommandClient();

export function connectionMode(): ConnectionMode {
  return pageCommands.mode();
}

// Calls a backend command. The argument keys are the camelCase names of the command's
// parameters. A command's failure rejects with an Error carrying the command's own text.
export function callCommand<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return pageCommands.call<T>(command, args);
}

// Subscribes to a backend event from any source; resolves to the unsubscribe function.
export async function listenEvent<T = unknown>(
  event: string,
  handler: (event: BridgeEvent<T>) => void,
): Promise<() => void> {
  const shell = bridge();
  if (!shell) throw new Error(`Cannot listen to ${event} — not running inside the Quor window`);
  return shell.listen<T>(event, handler);
}
