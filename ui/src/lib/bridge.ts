// The window shell's page bridge, and the one command client built over it. Shell mode is the
// bridge's presence, and nothing else: the page's env reads it once (app/pageEnv.ts) and every
// caller that chooses between a backend command and a fallback asks its client's `inShell`.
import type { CallOf, CommandAnswers, CommandCall, CommandClient, CommandName, EventHandler, EventName, PluginCall, ShellListen } from "./commandClient";
import { serviceUrlOf } from "./endpoints";
import { errorText } from "./errors";

export type { BridgeEvent, CommandClient, ConnectionMode } from "./commandClient";
export { errorText };

export interface QuorBridge {
  invoke<T = unknown>(name: string, args?: unknown): Promise<T>;
  listen: ShellListen;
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

// Remote mode serves only a browser client that picked one of the user's Macs: such a client is
// given the device and the service it is reached through. Inside the window the mode is always
// "shell"; the page itself has no remote device, so its commands go to the window or nowhere.
export interface RemoteDevice {
  deviceId: string;
  accessToken: string;
  // The maker's service that relays the command to the device.
  serviceBase: string;
}

const REMOTE_TIMEOUT_MS = 30_000;

async function callRemote<T>(device: RemoteDevice, command: string, args: unknown): Promise<T> {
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

// The client of the shell the page was given (none outside the window), else of the remote device.
export function createCommandClient(shell: QuorBridge | undefined, remote: RemoteDevice | null = null): CommandClient {
  const device = remote && remote.deviceId && remote.accessToken ? { ...remote } : null;
  return {
    inShell: shell !== undefined,
    mode: () => (shell ? "shell" : device ? "remote" : "unavailable"),
    call: async <N extends CommandName>(...call: CallOf<N>): Promise<CommandAnswers[N]> => {
      type T = CommandAnswers[N];
      const [command, args = {}] = call as CommandCall;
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
    listen: async <E extends EventName>(event: E, handler: EventHandler<E>): Promise<() => void> => {
      if (!shell) throw new Error(`Cannot listen to ${event} — not running inside the Quor window`);
      return shell.listen(event, handler);
    },
    plugin: <T = unknown>(...[name, args]: PluginCall): Promise<T> | undefined => shell?.invoke<T>(name, args),
  };
}
