// Whether each tool runs at once, only once the user approves it, or never. The user's overrides
// live in local storage; everything else follows the defaults below.
import { STORAGE_KEYS, type PageStorage } from "../../lib/storageKeys";
import type { Permission, PolicyRow } from "../../lib/toolSettings";

export type { Permission, PolicyRow };

export const DANGEROUS_TOOLS = [
  "shell",
  "write_file",
  "send_imessage",
  "kill_app",
  "trash",
  "applescript",
  "toggle_dnd",
  "toggle_dark_mode",
] as const;

export const SAFE_TOOLS = [
  "battery",
  "wifi",
  "read_clipboard",
  "running_apps",
  "calendar_today",
  "reminders_today",
  "list_notes",
  "spotify_now_playing",
  "get_volume",
  "spotlight",
  "list_files",
  "read_file",
  "search_files",
  "read_imessages",
  "screenshot",
  "git_status",
  "top_processes",
  "timer",
  "speak",
  "notify",
] as const;

// Tools that send, type, click or drag on the user's behalf: the settings promise that such tools
// ask first, so they do even though they are not on the dangerous list above.
export const ACTING_TOOLS = ["mail_send", "send_whatsapp", "batch", "type_text", "press_key", "click", "drag"] as const;

const dangerous = new Set<string>(DANGEROUS_TOOLS);
const safe = new Set<string>(SAFE_TOOLS);
const acting = new Set<string>(ACTING_TOOLS);
const PERMISSIONS = new Set<string>(["allow", "ask", "deny"]);

export type Approver = (name: string, args: Record<string, string>) => Promise<boolean>;

export interface ToolPolicy {
  load(): void;
  permissionOf(name: string): Permission;
  setPermission(name: string, permission: Permission): void;
  reset(): void;
  // Asked before every call. Any failure inside the check (a broken prompt, storage trouble)
  // refuses the call: a tool never runs because the check could not answer.
  mayRun(name: string, args: Record<string, string>): Promise<boolean>;
  list(): PolicyRow[];
}

// `approve` answers an "ask": the page's approval prompt.
export function createPolicy(approve: Approver, storage: PageStorage): ToolPolicy {
  let overrides: Record<string, Permission> = {};

  const permissionOf = (name: string): Permission => {
    if (Object.prototype.hasOwnProperty.call(overrides, name)) return overrides[name];
    if (safe.has(name)) return "allow";
    if (dangerous.has(name) || acting.has(name)) return "ask";
    return "allow";
  };

  return {
    load() {
      const stored = storage.readJson<unknown>(STORAGE_KEYS.toolPolicy, {});
      const next: Record<string, Permission> = {};
      if (stored && typeof stored === "object" && !Array.isArray(stored)) {
        for (const [name, value] of Object.entries(stored as Record<string, unknown>)) {
          if (typeof value === "string" && PERMISSIONS.has(value)) next[name] = value as Permission;
        }
      }
      overrides = next;
    },
    permissionOf,
    setPermission(name, permission) {
      overrides = { ...overrides, [name]: permission };
      storage.writeText(STORAGE_KEYS.toolPolicy, JSON.stringify(overrides));
    },
    reset() {
      overrides = {};
      storage.removeKey(STORAGE_KEYS.toolPolicy);
    },
    async mayRun(name, args) {
      try {
        const permission = permissionOf(name);
        if (permission === "allow") return true;
        if (permission === "deny") return false;
        return (await approve(name, args)) === true;
      } catch (error) {
        console.warn("[Quor Tools] Policy check failed, refusing " + name + ":", error);
        return false;
      }
    },
    list() {
      const names = new Set<string>([...DANGEROUS_TOOLS, ...SAFE_TOOLS, ...Object.keys(overrides)]);
      return Array.from(names)
        .sort()
        .map((name) => ({ name, permission: permissionOf(name), isDangerous: dangerous.has(name) }));
    },
  };
}
