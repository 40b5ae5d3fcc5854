// The conversation view: the sidebar, the header, the messages and the input, with the Canvas,
// the open panel and the screens other parts of the page plug in drawn over it.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ComponentType, type RefObject } from "react";
import { focusLost, useFocusOnReturn } from "../../../lib/focus";
import { useTimers } from "../../../lib/useTimers";
import type { ChatController } from "../pipeline/controller";
import { runPaletteAction } from "../panels/paletteActions";
import type { Panel, PanelState } from "../panels/panels";
import { newId } from "../types";
import { Canvas } from "./Canvas";
import { Composer } from "./Composer";
import { FeatureBoundary } from "./FeatureBoundary";
import { Header } from "./Header";
import { useChat, useCompact, useNarrow, usePaletteShortcut, usePanel } from "./hooks";
import { LoopQueue } from "./LoopQueue";
import { MessageList } from "./MessageList";
import { PanelOverlay, type PanelProps } from "./PanelOverlay";
import { presenceVariables } from "./presence";
import { Sidebar } from "./Sidebar";
import { StoreNotice } from "./StoreNotice";

export type { PanelProps } from "./PanelOverlay";

// Screens that other parts of the page provide. The view draws each where it belongs once it is
// plugged in; until then the place stays empty (the palette button is not shown).
export interface ViewSlots {
  panels?: Partial<Record<Panel, ComponentType<PanelProps>>>;
  Palette?: ComponentType<{ onAction: (id: string) => void; onClose: () => void }>;
  ObserverIndicator?: ComponentType;
  // The dashboard's figures in the sidebar.
  Stats?: ComponentType<{ onOpen: () => void }>;
  // Drawn over the view, in this order: the first-run screens (model-server setup, onboarding,
  // permissions; they decide among themselves which one shows) and the observer's toasts.
  // They say whether they cover the chat; until they first do, the chat counts as covered.
  Screens?: ComponentType<{ sendText: (text: string, delayMs?: number) => void; focusInput?: () => void; onCover?: (covered: boolean) => void }>;
  Toasts?: ComponentType;
  // The notices the background features raise, under the messages.
  Notices?: ComponentType<{ sendText: (text: string) => void }>;
}

// What the sidebar and the palette do to the conversation list.
function useConversationActions(controller: ChatController, input: RefObject<HTMLTextAreaElement | null>, narrow: boolean, hideSidebar: () => void) {
  const newConversation = () => {
    const conversation = { id: newId(), title: "New conversation", messages: [], createdAt: new Date() };
    controller.update({ conversations: [conversation, ...controller.snapshot().conversations], selectedId: conversation.id });
    input.current?.focus();
    controller.save(conversation).catch((error) => console.error("[conversations] Save new failed:", error));
  };

  const select = (id: string) => {
    controller.update({ selectedId: id });
    if (narrow) hideSidebar();
  };

  const remove = async (id: string) => {
    try {
      await controller.deleteConversation(id);
    } catch (error) {
      console.error("[conversations] Delete failed:", error);
    }
    const s = controller.snapshot();
    controller.update({
      conversations: s.conversations.filter((c) => c.id !== id),
      selectedId: s.selectedId === id ? null : s.selectedId,
    });
  };

  const signOut = () => {
    controller.seams.signOut().catch((error) => console.error("[Quor] Sign-out failed:", error));
  };
  return { newConversation, select, remove, signOut };
}

export function ChatView({ controller, onPanel, slots = {} }: { controller: ChatController; onPanel?: (panel: PanelState) => void; slots?: ViewSlots }) {
  const state = useChat(controller);
  const { panel, openPanel, closePanel } = usePanel(onPanel);
  const narrow = useNarrow();
  const compact = useCompact();
  // The sidebar lies over the page (hidden until asked for) in a narrow window, and in a window of
  // middle width while the Canvas takes its share beside the conversation.
  const overlaySidebar = narrow || (compact && state.canvasOpen);
  const [sidebarShown, setSidebarShown] = useState(() => !overlaySidebar);
  const [paletteOpen, setPaletteOpen] = useState(false);
  // Out of sight while the start-up screens cover it, from the view's first frame: a screen drawn
  // over it may reach the glass a frame later than the chat beneath.
  const [covered, setCovered] = useState(() => !!slots.Screens);
  const input = useRef<HTMLTextAreaElement>(null);
  const selected = state.conversations.find((c) => c.id === state.selectedId);
  const messages = selected?.messages ?? [];
  const user = controller.seams.currentUser();
  const actions = useConversationActions(controller, input, overlaySidebar, () => setSidebarShown(false));

  useEffect(() => {
    document.body.dataset.emotion = state.presence;
  }, [state.presence]);
  useEffect(() => {
    setSidebarShown(!overlaySidebar);
  }, [overlaySidebar]);
  const Palette = slots.Palette;
  usePaletteShortcut(!!Palette, useCallback(() => setPaletteOpen((open) => !open), []));

  // Text handed to the chat by a panel, starter, chip or notice is sent a moment later, once the
  // input shows it.
  const later = useTimers();
  const sendText = (text: string, delayMs = 50) => {
    controller.update({ input: text });
    later(() => void controller.sendMessage(), delayMs);
  };
  // A hidden field takes no focus: asked for while the chat is still out of sight (the last screen
  // has just gone), the input takes it once the chat shows.
  const shownCovered = useRef(covered);
  const focusOnShow = useRef(false);
  const focusInput = useCallback(() => {
    if (shownCovered.current) focusOnShow.current = true;
    else input.current?.focus();
  }, []);
  useLayoutEffect(() => {
    shownCovered.current = covered;
    if (covered || !focusOnShow.current) return;
    focusOnShow.current = false;
    input.current?.focus();
  }, [covered]);
  // Back on the chat through the history, the input is where the user was; when the chat shows
  // only later, focus is taken then only if nothing else has it by that time.
  const focusOnReturn = useRef(false);
  useFocusOnReturn(
    useCallback(() => {
      if (shownCovered.current) focusOnReturn.current = true;
      else input.current?.focus();
    }, []),
  );
  useLayoutEffect(() => {
    if (covered || !focusOnReturn.current) return;
    focusOnReturn.current = false;
    if (focusLost()) input.current?.focus();
  }, [covered]);
  const fillInput = (text: string) => {
    controller.update({ input: text });
    input.current?.focus();
  };

  // The action runs once the palette has gone: closing gives focus back to where it was, and an
  // action that focuses the input must come after that.
  const paletteAction = (id: string) => {
    setPaletteOpen(false);
    later(() => {
      runPaletteAction(id, {
        openPalette: () => setPaletteOpen(true),
        newConversation: actions.newConversation,
        openPanel: (name, tab) => openPanel(name, tab),
        fillInput,
      });
    }, 0);
  };

  // The presence's style variables go only on what draws with them: set on the whole view, every
  // change would restyle every bubble.
  const look = presenceVariables(state.presence);

  return (
    <div className={"chat" + (narrow ? " narrow" : "") + (overlaySidebar ? " sidebar-overlay" : "") + (covered ? " covered" : "")} data-presence={state.presence}>
      {sidebarShown && overlaySidebar && <div className="scrim" data-testid="scrim" onClick={() => setSidebarShown(false)} />}
      {sidebarShown && (
        <Sidebar
          controller={controller}
          state={state}
          user={user}
          onNewConversation={actions.newConversation}
          onSelect={actions.select}
          onDelete={(id) => void actions.remove(id)}
          onPanel={(name, tab) => openPanel(name, tab)}
          onSignOut={actions.signOut}
          Stats={slots.Stats}
        />
      )}
      <section className="conversation">
        <Header
          controller={controller}
          state={state}
          narrow={narrow}
          onToggleSidebar={() => setSidebarShown(!sidebarShown)}
          onPanel={(name) => openPanel(name)}
          onPalette={Palette ? () => setPaletteOpen(true) : undefined}
          ObserverIndicator={slots.ObserverIndicator}
          presenceStyle={look}
        />
        <MessageList state={state} messages={messages} look={look} sendText={sendText} onCapabilities={() => openPanel("capabilities")} inShell={controller.inShell()} />
        {state.storeProblem && <StoreNotice reason={state.storeProblem} />}
        {slots.Notices && <slots.Notices sendText={sendText} />}
        <Composer controller={controller} state={state} look={look} input={input} />
        <p className="footnote">Quor runs locally. Your data leaves this machine only in Cloud mode.</p>
        <LoopQueue state={state} />
      </section>
      {state.canvasOpen && (
        <FeatureBoundary name="Canvas">
          <Canvas
            html={state.canvas}
            onClose={() => {
              // The close button goes with the panel: focus goes on to the conversation's input.
              input.current?.focus();
              controller.update({ canvasOpen: false });
            }}
          />
        </FeatureBoundary>
      )}
      <PanelOverlay panel={panel} PanelView={panel.panel ? slots.panels?.[panel.panel] : undefined} onClose={closePanel} sendText={sendText} openPanel={openPanel} />
      {slots.Screens && <slots.Screens sendText={sendText} focusInput={focusInput} onCover={setCovered} />}
      {Palette && paletteOpen && <Palette onAction={paletteAction} onClose={() => setPaletteOpen(false)} />}
      {slots.Toasts && <slots.Toasts />}
    </div>
  );
}
