// The settings cards' commands: the iMessage monitor's state and the Contacts import, the local
// gateway's token and restart, and the relay. Each goes to the window shell itself, never through
// a remote device: outside the window they fail (or read as nothing) at once.
import type { CommandClient } from "../../lib/commandClient";

export interface SettingsApi {
  inWindow(): boolean;
  monitorStatus(): Promise<unknown>;
  // An AppleScript run by the window (the Contacts import, the computer's name).
  appleScript(code: string): Promise<unknown>;
  gatewayToken(): Promise<unknown>;
  restartGateway(): Promise<unknown>;
  relayStatus(): Promise<unknown>;
  relayFingerprint(): Promise<unknown>;
  configureRelay(args: { jwt: string | null; enabled: boolean; deviceId?: string }): Promise<unknown>;
}

export const NOT_IN_WINDOW = "Not running inside the desktop window";

export function createSettingsApi(client: Pick<CommandClient, "call" | "inShell">): SettingsApi {
  const inWindow = <T>(send: () => Promise<T>): Promise<T> => (client.inShell ? send() : Promise.reject(new Error(NOT_IN_WINDOW)));
  return {
    inWindow: () => client.inShell,
    monitorStatus: () => client.call("imessage_monitor_status"),
    appleScript: (code) => inWindow(() => client.call("script_applescript", { code })),
    gatewayToken: () => inWindow(() => client.call("read_gateway_token")),
    restartGateway: () => inWindow(() => client.call("restart_gateway")),
    relayStatus: () => inWindow(() => client.call("relay_status")),
    relayFingerprint: () => inWindow(() => client.call("relay_get_fingerprint")),
    configureRelay: (args) => inWindow(() => client.call("relay_configure", args)),
  };
}
