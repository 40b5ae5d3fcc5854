import { createElement, type ReactElement } from "react";
import type { SettingsParts } from "./parts";
import { SettingsScreen, type SettingsPanelProps } from "./SettingsScreen";

export type { SettingsParts, ToolSettings, PolicyRow, Channel, SettingsUser, Permission } from "./parts";
export type { SettingsPanelProps } from "./SettingsScreen";
export { cloudModeOn, testCloudKey, type CloudModeInputs } from "./cloud";
export { createSettingsApi, type SettingsApi } from "./api";

// The settings screen as the chat's "settings" panel, with the parts the composition hands in.
export function settingsPanel(parts: SettingsParts): (props: SettingsPanelProps) => ReactElement {
  return function SettingsPanel(props: SettingsPanelProps) {
    return createElement(SettingsScreen, { ...props, parts });
  };
}
