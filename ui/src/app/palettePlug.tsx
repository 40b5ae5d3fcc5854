// The start page's input aids: the command palette in the view's palette slot, the capabilities
// view as the "capabilities" panel (with the tools feature's registry handed in), and the page's
// wake listener, started by the start-up when its switch is on.
import type { ChatState, PanelProps, ViewSlots } from "../features/chat";
import { CapabilitiesView } from "../features/capabilities";
import { Palette } from "../features/palette";
import { MACOS_ONLY, toolPlatform, type Tool } from "../features/tools";
import { VoiceWake } from "../features/voicewake";
import type { Stop } from "../lib/startup";
import type { StartupSteps } from "./startPage";

// A preset goes to the chat like any panel's text (sent 50 ms later) and the view closes.
export function capabilitiesPanel(tools: readonly Tool[], inShell: boolean) {
  return function CapabilitiesPanel({ onClose, sendText }: PanelProps) {
    return (
      <CapabilitiesView
        tools={tools}
        macOnly={MACOS_ONLY}
        onMac={toolPlatform(inShell) === "macos"}
        onClose={onClose}
        onActivate={(prompt) => {
          sendText(prompt, 50);
          onClose();
        }}
      />
    );
  };
}

export interface ChatInput {
  update: (change: Partial<ChatState>) => void;
}

// The start page's one wake listener: what was said after the phrase becomes the input's text
// (nothing is sent) and the input takes the focus; the phrase alone only focuses it.
export function startVoiceWake(wake: VoiceWake, chat: ChatInput, doc: Document = document): Stop {
  const unsubscribe = wake.subscribe((_trigger, command) => {
    if (command) chat.update({ input: command });
    doc.querySelector<HTMLElement>("[data-quor-input]")?.focus();
  });
  if (wake.readSettings().enabled) wake.start();
  return () => {
    unsubscribe();
    wake.stop();
  };
}

// `inShell`: whether the page runs inside the window (the capabilities view marks the Mac's own).
export function plugPalette(slots: ViewSlots, chat: ChatInput, tools: readonly Tool[], wake: VoiceWake, inShell: boolean): StartupSteps {
  slots.Palette = Palette;
  slots.panels = { ...slots.panels, capabilities: capabilitiesPanel(tools, inShell) };
  return { "voice-wake": { loop: true, run: () => startVoiceWake(wake, chat) } };
}
