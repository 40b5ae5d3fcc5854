// The start-up screens and the background-task sheet in the chat view's slots: the first-run
// screens in `Screens`, the background sheet as the `background` panel, and the start-up step
// that decides whether the tour or the permissions screen is due.
import type { ComponentType } from "react";
import type { StartupSteps } from "./startPage";
import { BackgroundScreen, createBackgroundApi, createBackgroundMemory, type BackgroundApi } from "../features/background";
import type { PanelProps, ViewSlots } from "../features/chat";
import { createFirstRun, createFirstRunApi, FirstRunScreens, setupDeps, type FirstRun, type SetupDeps } from "../features/firstrun";
import type { PageStorage } from "../lib/storage";
import type { CommandClient } from "../lib/bridge";
import type { ModelClient } from "../lib/ollama";
import type { PageStateStore } from "../lib/pageState";
import type { PermissionsRequests } from "../lib/permissionsRequest";

// `setupPassed`: a harness that drives the chat itself (the screen tests of other parts) counts the
// model-server set-up as passed, and its check is not run.
function screensFor(firstRun: FirstRun, setupPassed: boolean, setup: SetupDeps) {
  return function Screens({ sendText, focusInput, onCover }: { sendText: (text: string, delayMs?: number) => void; focusInput?: () => void; onCover?: (covered: boolean) => void }) {
    return <FirstRunScreens firstRun={firstRun} sendText={sendText} focusInput={focusInput} onCover={onCover} setupPassed={setupPassed} setup={setup} />;
  };
}

// The sheet's tab and editor are kept for the page's life: one memory for every opening.
function backgroundFor(pageState: PageStateStore, api: BackgroundApi): ComponentType<PanelProps> {
  const kept = createBackgroundMemory();
  return function Background({ onClose }) {
    return <BackgroundScreen onClose={onClose} kept={kept} pageState={pageState} api={api} />;
  };
}

export interface ScreensPlugDeps {
  // The view's slots: the screens and the background panel are put in them.
  slots: ViewSlots;
  setupPassed: boolean;
  models: Pick<ModelClient, "request" | "pullModelStream">;
  pageState: PageStateStore;
  permissions: Pick<PermissionsRequests, "onRequest">;
  commands: CommandClient;
  storage: PageStorage;
}

export function plugScreens({ slots, setupPassed, models, pageState, permissions, commands, storage }: ScreensPlugDeps): StartupSteps {
  const firstRunApi = createFirstRunApi(commands);
  const firstRun = createFirstRun(permissions, storage, firstRunApi);
  slots.Screens = screensFor(firstRun, setupPassed, setupDeps(models, firstRunApi));
  slots.panels = { ...slots.panels, background: backgroundFor(pageState, createBackgroundApi(commands)) };
  return { onboarding: { run: () => firstRun.decide() } };
}
