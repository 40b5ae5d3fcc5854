// What the tools feature keeps and the settings screen shows and changes: each tool's permission
// and the messaging channels' switches. The orchestrator reads the same permissions.

export type Permission = "allow" | "ask" | "deny";

export interface PolicyRow {
  name: string;
  permission: Permission;
  isDangerous: boolean;
}

export interface Channel {
  id: string;
  name: string;
  icon: string;
  enabled: boolean;
  connected: boolean;
  requiresSetup: boolean;
  setupInstructions?: string;
}
