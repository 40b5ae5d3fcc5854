// The settings cards' commands: the iMessage monitor's state and the Contacts import, the local
// gateway's token and restart, and the relay. Each goes to the window shell itself, never through
// a remote device: outside the window they fail (or read as nothing) at once.
import type { AnswerOf, CommandClient } from "../../lib/commandClient";

export interface SettingsApi {
  inWindow(): boolean;
  monitorStatus(): AnswerOf<"imessage_monitor_status">;
  // An AppleScript run by the window (the Contacts import, the computer's name).
  appleScript(code: string): AnswerOf<"script_applescript">;
  gatewayToken(): AnswerOf<"read_gateway_token">;
  restartGateway(): AnswerOf<"restart_gateway">;
  relayStatus(): AnswerOf<"relay_status">;
  relayFingerprint(): AnswerOf<"relay_get_fingerprint">;
  configureRelay(args: { jwt: string | null; enabled: boolean; deviceId?: string }): AnswerOf<"relay_configure">;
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
