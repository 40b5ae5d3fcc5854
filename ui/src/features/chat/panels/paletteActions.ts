// The command palette hands the view an action id; this is what each one does. Text actions only
// fill the input and focus it, so the user can finish the sentence before sending.
import type { Panel } from "./panels";

export interface PaletteTargets {
  openPalette: () => void;
  newConversation: () => void;
  openPanel: (panel: Panel, tab?: string) => void;
  fillInput: (text: string) => void;
}

const SETTINGS_TABS: Record<string, string> = {
  "cloud-config": "connection",
  "messages-settings": "messaging",
  "voice-settings": "voice",
  "tool-permissions": "permissions",
  "remote-settings": "remote",
  "channel-settings": "channels",
};

const PANEL_ACTIONS: Record<string, Panel> = {
  "background-tasks": "background",
  capabilities: "capabilities",
  improvement: "improvement",
  dating: "dating",
};

const INPUT_ACTIONS: Record<string, string> = {
  "edit-code": "Edit my code: ",
  "run-command": "Run command: ",
  "git-status": "What's the git status?",
  "search-code": "Search my code for: ",
  "read-file": "Read file: ",
  memory: "What do you remember about me?",
};

// Answers whether the id was known.
export function runPaletteAction(id: string, targets: PaletteTargets): boolean {
  if (id === "open-palette") targets.openPalette();
  else if (id === "new-chat") targets.newConversation();
  else if (id === "settings") targets.openPanel("settings");
  else if (Object.hasOwn(SETTINGS_TABS, id)) targets.openPanel("settings", SETTINGS_TABS[id]);
  else if (Object.hasOwn(PANEL_ACTIONS, id)) targets.openPanel(PANEL_ACTIONS[id]);
  else if (Object.hasOwn(INPUT_ACTIONS, id)) targets.fillInput(INPUT_ACTIONS[id]);
  else return false;
  return true;
}
