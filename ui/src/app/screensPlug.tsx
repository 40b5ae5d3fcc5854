// The start-up screens and the background-task sheet in the chat view's slots: the first-run
// screens in `Screens`, the background sheet as the `background` panel, and the start-up step
// that decides whether the tour or the permissions screen is due.
import type { ComponentType } from "react";
import { defineStartupStep } from "./startPage";
import { BackgroundScreen } from "../features/background";
import type { PanelProps, ViewSlots } from "../features/chat";
import { decideFirstRun, FirstRunScreens } from "../features/firstrun";

declare global {
  interface Window {
    // Set by a harness that drives the chat itself (the screen tests of other parts): the
    // model-server set-up counts as passed and its check is not run.
    __QUOR_SETUP_PASSED__?: boolean;
  }
}

function Screens({ sendText, focusInput }: { sendText: (text: string, delayMs?: number) => void; focusInput?: () => void }) {
  const passed = typeof window !== "undefined" && window.__QUOR_SETUP_PASSED__ === true;
  return <FirstRunScreens sendText={sendText} focusInput={focusInput} setupPassed={passed} />;
}

const Background: ComponentType<PanelProps> = ({ onClose }) => <BackgroundScreen onClose={onClose} />;

export function plugScreens(slots: ViewSlots): void {
  slots.Screens = Screens;
  slots.panels = { ...slots.panels, background: Background };
  defineStartupStep("onboarding", { run: () => decideFirstRun() });
}
