// The first-run screens' commands: the privacy permissions and their System Settings panes, and
// whether the page runs inside the window (the set-up check's repair needs it).
import type { AnswerOf, CallOf, CommandClient, CommandName } from "../../lib/commandClient";

export interface FirstRunApi {
  inWindow(): boolean;
  checkPermissions(): AnswerOf<"check_permissions">;
  openPermissionSettings(permission: string): AnswerOf<"open_permission_settings">;
  // Any backend command, for the set-up check (system facts, the crash flag, the repair).
  command<N extends CommandName>(...call: CallOf<N>): AnswerOf<N>;
  // Opens a web address with the system's default handler, through the shell; outside the window,
  // where the page's own links do that, undefined.
  openExternal(address: string): Promise<unknown> | undefined;
}

export function createFirstRunApi(client: Pick<CommandClient, "call" | "inShell" | "plugin">): FirstRunApi {
  return {
    inWindow: () => client.inShell,
    openExternal: (address) => client.plugin("plugin:shell|open", { path: address }),
    checkPermissions: () => client.call("check_permissions"),
    openPermissionSettings: (permission) => client.call("open_permission_settings", { permission }),
    command: (...call) => client.call(...call),
  };
}
