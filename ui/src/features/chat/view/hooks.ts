// The view's hooks: the chat's state, the window's width class, the open panel (kept in the
// address) and the palette's shortcut.
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from "react";
import type { ChatController, ChatState } from "../pipeline/controller";
import { closedAddress, panelAddress, readPanel, type Panel, type PanelState } from "../panels/panels";

// Below this width the sidebar is an overlay, hidden until asked for.
const NARROW = "(max-width: 768px)";
// Below this width the sidebar, the conversation and the Canvas do not fit side by side at a
// readable width: while the Canvas is open the sidebar becomes an overlay too.
const COMPACT = "(max-width: 1099px)";

export function useChat(controller: ChatController): ChatState {
  return useSyncExternalStore(
    (fn) => controller.subscribe(fn),
    () => controller.snapshot(),
  );
}

export function useNarrow(): boolean {
  return useMediaQuery(NARROW);
}

export function useCompact(): boolean {
  return useMediaQuery(COMPACT);
}

function useMediaQuery(text: string): boolean {
  const query = useMemo(() => (typeof window !== "undefined" && typeof window.matchMedia === "function" ? window.matchMedia(text) : null), [text]);
  const [narrow, setNarrow] = useState(() => query?.matches ?? false);
  useEffect(() => {
    if (!query) return;
    const onChange = () => setNarrow(query.matches);
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, [query]);
  return narrow;
}

// The open panel follows the address: Back and Forward move between panels, and `onPanel` hears
// of every change.
export function usePanel(onPanel?: (panel: PanelState) => void) {
  const [panel, setPanel] = useState<PanelState>(() => readPanel(window.location.search));
  useEffect(() => {
    const onPop = () => setPanel(readPanel(window.location.search));
    window.addEventListener("popstate", onPop);
    return () => window.removeEventListener("popstate", onPop);
  }, []);
  useEffect(() => {
    onPanel?.(panel);
  }, [panel, onPanel]);

  const openPanel = useCallback((name: Panel, tab?: string | null, replace = false) => {
    const next = panelAddress(window.location.href, readPanel(window.location.search).panel, name, tab, replace);
    if (next.replace) window.history.replaceState(null, "", next.url);
    else window.history.pushState(null, "", next.url);
    setPanel(readPanel(window.location.search));
  }, []);
  const closePanel = useCallback(() => {
    window.history.replaceState(null, "", closedAddress(window.location.href));
    setPanel({ panel: null, settingsTab: null });
  }, []);
  return { panel, openPanel, closePanel };
}

// Command-K (Control-K) toggles the palette once one is plugged in.
export function usePaletteShortcut(hasPalette: boolean, toggle: () => void): void {
  useEffect(() => {
    if (!hasPalette) return;
    const onKey = (event: globalThis.KeyboardEvent) => {
      if ((event.metaKey || event.ctrlKey) && !event.altKey && event.key.toLowerCase() === "k") {
        event.preventDefault();
        toggle();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [hasPalette, toggle]);
}
