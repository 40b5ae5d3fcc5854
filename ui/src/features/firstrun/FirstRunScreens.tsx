// The three start-up overlays in their order: the model-server set-up at every load, then the
// onboarding tour until it was finished once, then the permissions screen until it was passed.
// The permissions screen also opens on request, with a reason, from any part of the page that
// met a missing permission.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { Splash } from "../../lib/Splash";
import type { PermissionsRequests } from "../../lib/permissionsRequest";
import { STORAGE_KEYS, type PageStorage } from "../../lib/storageKeys";
import type { FirstRunApi } from "./api";
import { Onboarding } from "./Onboarding";
import { PermissionsScreen } from "./PermissionsScreen";
import type { SetupDeps } from "./setupCheck";
import { SetupScreen } from "./SetupScreen";

interface FirstRunState {
  // Whether decide() has run: until it has, nobody knows yet which screen comes next.
  decided: boolean;
  onboarding: boolean;
  permissions: boolean;
  reason: string | null;
}

// Which of the tour and the permissions screen are due, for the page's life; the screens draw it.
export interface FirstRun {
  // Run once the start page has loaded: which of the tour and the permissions screen are due.
  decide(): void;
  current(): FirstRunState;
  update(change: Partial<FirstRunState>): void;
  subscribe(listener: () => void): () => void;
  // The permissions screen opens on each request, with its reason, while the screens are drawn.
  followRequests(): () => void;
  // Where the finished tour and the passed permissions screen are kept, and the screens' commands.
  storage: FirstRunStorage;
  api: FirstRunApi;
}

export type FirstRunStorage = Pick<PageStorage, "readText" | "writeText" | "writeJson">;

export function createFirstRun(requests: Pick<PermissionsRequests, "onRequest">, storage: FirstRunStorage, api: FirstRunApi): FirstRun {
  let state: FirstRunState = { decided: false, onboarding: false, permissions: false, reason: null };
  const listeners = new Set<() => void>();
  const update = (change: Partial<FirstRunState>) => {
    state = { ...state, ...change };
    for (const listener of Array.from(listeners)) listener();
  };
  return {
    decide() {
      if (storage.readText(STORAGE_KEYS.onboardingComplete) === "true") {
        update({ decided: true, ...(storage.readText(STORAGE_KEYS.permissionsChecked) === null ? { permissions: true } : {}) });
      } else {
        update({ decided: true, onboarding: true });
      }
    },
    current: () => state,
    update,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    followRequests: () => requests.onRequest((reason) => update({ permissions: true, reason })),
    storage,
    api,
  };
}

export type FirstRunProps = {
  firstRun: FirstRun;
  sendText: (text: string, delayMs?: number) => void;
  // Where focus goes once the last screen has gone (the chat's input).
  focusInput?: () => void;
  // Told, before each paint, whether a screen (or the splash until one is known) covers the chat:
  // the view keeps the chat out of sight meanwhile, so no engine can paint it for a frame first.
  onCover?: (covered: boolean) => void;
} & (
  // What the set-up check and download run with; not needed when the set-up was passed before
  // this page drew (its check is not run).
  { setupPassed?: false; setup: SetupDeps } | { setupPassed: true; setup?: SetupDeps }
);

export function FirstRunScreens({ firstRun, sendText, focusInput, onCover, setupPassed = false, setup }: FirstRunProps) {
  const [setupDone, setSetupDone] = useState(setupPassed);
  const current = useSyncExternalStore(firstRun.subscribe, firstRun.current);
  useEffect(() => firstRun.followRequests(), [firstRun]);

  // A closed screen gives focus back to what had it before it opened, which at start-up is the
  // page's body: there the chat's input takes it, as the page the user now meets.
  const showing = !setupDone || !current.decided || current.onboarding || current.permissions;
  const shown = useRef(showing);
  // Until the chat has been in sight once, the permissions screen covers it while its check runs
  // (also when a request of the tour asked for it with a reason): the screens follow one another
  // without the chat flashing between them.
  const [chatSeen, setChatSeen] = useState(!showing);
  useLayoutEffect(() => onCover?.(showing), [showing, onCover]);
  useEffect(() => {
    const wasShown = shown.current;
    shown.current = showing;
    if (!showing) setChatSeen(true);
    if (!wasShown || showing) return;
    const active = document.activeElement;
    if (!active || active === document.body || active === document.documentElement) focusInput?.();
  }, [showing, focusInput]);

  const onboardingDone = () => firstRun.update({ onboarding: false, permissions: true });
  const permissionsDone = () => {
    firstRun.update({ permissions: false, reason: null });
    firstRun.storage.writeText(STORAGE_KEYS.permissionsChecked, "true");
  };

  if (!setupDone && setup) return <SetupScreen onReady={() => setSetupDone(true)} deps={setup} />;
  if (current.onboarding) return <Onboarding onComplete={onboardingDone} onRunPrompt={(text) => sendText(text, 100)} storage={firstRun.storage} inWindow={firstRun.api.inWindow()} />;
  if (current.permissions) return <PermissionsScreen key={current.reason ?? ""} reason={current.reason} cover={!chatSeen} onComplete={permissionsDone} api={firstRun.api} />;
  // The set-up may be done before the page has decided on the tour and the permissions screen:
  // the chat stays covered until it has, so it never shows for a moment before the tour.
  if (!current.decided && !chatSeen)
    return (
      <div className="firstrun firstrun-cover" data-firstrun="deciding">
        <Splash />
      </div>
    );
  return null;
}
