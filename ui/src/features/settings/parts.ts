// What the settings screen is given by the page's composition: parts of other features, each
// optional (its place stays empty until it is plugged in), and the signed-in user.
import type { ComponentType } from "react";
import type { SelfDirected } from "../../lib/selfDirected";
import type { VoiceWakeControl } from "../../lib/voiceWake";
import type { ServiceClient } from "../../lib/serviceClient";
import type { CloudConfig } from "../../lib/cloudConfig";
import type { DatingCardCalls } from "./cards/DatingCard";
import type { SettingsApi } from "./api";
import type { IMessage } from "../../lib/imessage";
import type { PageStorage } from "../../lib/storageKeys";
import type { Channel, Permission, PolicyRow } from "../../lib/toolSettings";

export type { Channel, Permission, PolicyRow };

export interface CloudConfigStore {
  load(): Promise<CloudConfig>;
  save(config: CloudConfig): Promise<void>;
}

// The tool policy and the messaging channels, owned by the tools feature.
export interface ToolSettings {
  policyList: () => PolicyRow[];
  setPermission: (name: string, permission: Permission) => void;
  resetPolicy: () => void;
  channelList: () => Channel[];
  setChannel: (id: string, enabled: boolean) => void;
}

export interface SettingsUser {
  id?: string;
  email: string;
  displayName?: string;
}

export interface SettingsParts {
  // The cards' commands (the window's own: the gateway, the relay, the iMessage monitor).
  api: SettingsApi;
  // The page's storage (the iMessage switch keeps its value there).
  storage: PageStorage;
  // The auto-reply settings and the Messages monitor's switch and whitelist.
  imessage: IMessage;
  ModelLibrary?: ComponentType;
  // Whether the local model server answers (the health row's probe); without it the row shows
  // the server offline.
  serverOnline?: () => Promise<boolean>;
  // Whether the maker's service answers (the internet row's probe); without it the row shows
  // the internet offline.
  internetOnline?: () => Promise<boolean>;
  // The cloud card's key test, sent where the chat's vendor stream goes, and its configuration,
  // the key in the page's secure store; the card shows when both are plugged in.
  testCloudKey?: (apiKey: string) => Promise<boolean>;
  cloudConfig?: CloudConfigStore;
  tools?: ToolSettings;
  currentUser?: () => SettingsUser | null;
  // The wake listener's control, for its card.
  voiceWake?: VoiceWakeControl;
  // The page's self-directed flag, for its switch.
  selfDirected?: SelfDirected;
  // Whether Cloud mode is on now (the privacy notes say so).
  cloudMode?: () => boolean;
  // The page's client of the maker's service (the remote access card pairs through it).
  service?: ServiceClient;
  // The page's dating object (the dating card reads the profile through it).
  dating?: DatingCardCalls;
}
