// The settings screen as the chat's "settings" panel: the tools feature's policy and channels, the
// signed-in user, and the parts of other features that are plugged in. It also decides whether
// background model work may fall back to the cloud: only in Cloud mode, as the settings say.
import type { ComponentType } from "react";
import type { PanelProps } from "../features/chat";
import { cloudModeOn, settingsPanel, type SettingsParts } from "../features/settings";
import { channelList, setChannel, type ToolPolicy } from "../features/tools";
import type { RoutePreference } from "../lib/cloud";
import { peekCloudConfig } from "../lib/cloudConfig";
import { setCloudFallbackPolicy } from "../lib/ollama";
import { peekAuthTokens } from "../lib/secrets";
import type { ServiceClient } from "../lib/serviceClient";
import { sessionUser } from "./cloudSeams";

export interface SettingsPlugInputs {
  // The header's route switch, as the chat holds it now.
  preference: () => RoutePreference;
  policy: ToolPolicy;
  ModelLibrary?: ComponentType;
  service?: ServiceClient;
}

// Asked at every fallback, so a change of the key, the session or the route switch holds at once.
export function cloudModeNow(preference: () => RoutePreference): () => boolean {
  return () => cloudModeOn({ hasKey: !!peekCloudConfig().apiKey, signedIn: !!peekAuthTokens()?.accessToken, preference: preference() });
}

export function plugSettings({ preference, policy, ModelLibrary, service }: SettingsPlugInputs): ComponentType<PanelProps> {
  const cloudMode = cloudModeNow(preference);
  setCloudFallbackPolicy(cloudMode);
  const parts: SettingsParts = {
    ModelLibrary,
    tools: {
      policyList: () => policy.list(),
      setPermission: (name, permission) => policy.setPermission(name, permission),
      resetPolicy: () => policy.reset(),
      channelList,
      setChannel,
    },
    currentUser: () => {
      const user = sessionUser();
      return user ? { id: user.id, email: user.email, displayName: user.displayName } : null;
    },
    cloudMode,
    service,
  };
  return settingsPanel(parts);
}
