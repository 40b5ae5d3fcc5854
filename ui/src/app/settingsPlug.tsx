// The settings screen as the chat's "settings" panel: the tools feature's policy and channels, the
// signed-in user, the local server's health, and the parts of other features that are plugged in.
// Its Cloud mode also decides whether background model work may fall back to the cloud (the model
// client asks `cloudModeNow` at each fallback).
import type { ComponentType } from "react";
import type { PanelProps } from "../features/chat";
import { cloudModeOn, createSettingsApi, settingsPanel, testCloudKey, type SettingsParts } from "../features/settings";
import type { CommandClient } from "../lib/commandClient";
import type { PageStorage } from "../lib/storage";
import type { Channels, ToolPolicy } from "../features/tools";
import { isOnline, type RoutePreference } from "../lib/cloud";
import { loadCloudConfig, peekCloudConfig, saveCloudConfig } from "../lib/cloudConfig";
import type { IMessage } from "../lib/imessage";
import type { ModelClient } from "../lib/ollama";
import type { Secrets } from "../lib/secrets";
import type { SelfDirected } from "../lib/selfDirected";
import type { DatingCalls } from "../lib/dating";
import type { ServiceClient } from "../lib/serviceClient";
import type { VoiceWakeControl } from "../lib/voiceWake";
import type { PageEnv } from "./pageEnv";
import type { SessionCheck } from "./cloudSeams";

export interface SettingsPlugInputs {
  policy: ToolPolicy;
  channels: Channels;
  models: Pick<ModelClient, "isServerOnline">;
  // Whether Cloud mode is on now (`cloudModeNow`).
  cloudMode: () => boolean;
  selfDirected: SelfDirected;
  voiceWake: VoiceWakeControl;
  ModelLibrary?: ComponentType;
  service?: ServiceClient;
  dating?: DatingCalls;
  commands: CommandClient;
  storage: PageStorage;
  imessage: IMessage;
  // Where the internet row's probe and the key test go: the same bases as the chat's streams.
  env: Pick<PageEnv, "serviceBase" | "vendorBase">;
  account: SessionCheck;
  secrets: Secrets;
}

// Asked at every fallback, so a change of the key, the session or the route switch holds at once.
export function cloudModeNow(secrets: Secrets, storage: PageStorage, preference: () => RoutePreference): () => boolean {
  return () => cloudModeOn({ hasKey: !!peekCloudConfig(secrets, storage).apiKey, signedIn: !!secrets.peekAuthTokens()?.accessToken, preference: preference() });
}

export function plugSettings({ policy, channels, models, cloudMode, selfDirected, voiceWake, ModelLibrary, service, dating, commands, storage, imessage, env, account, secrets }: SettingsPlugInputs): ComponentType<PanelProps> {
  const parts: SettingsParts = {
    api: createSettingsApi(commands),
    storage,
    imessage,
    ModelLibrary,
    selfDirected,
    voiceWake,
    serverOnline: () => models.isServerOnline(),
    internetOnline: () => isOnline(env.serviceBase),
    testCloudKey: (apiKey) => testCloudKey(env.vendorBase, apiKey),
    cloudConfig: { load: () => loadCloudConfig(secrets, storage), save: (config) => saveCloudConfig(secrets, storage, config) },
    tools: {
      policyList: () => policy.list(),
      setPermission: (name, permission) => policy.setPermission(name, permission),
      resetPolicy: () => policy.reset(),
      channelList: () => channels.channelList(),
      setChannel: (id, enabled) => channels.setChannel(id, enabled),
    },
    currentUser: () => {
      const user = account.user();
      return user ? { id: user.id, email: user.email, displayName: user.displayName } : null;
    },
    cloudMode,
    service,
    dating,
  };
  return settingsPanel(parts);
}
