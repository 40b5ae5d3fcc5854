import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ComponentType, type KeyboardEvent } from "react";
import { FeatureBoundary } from "./FeatureBoundary";
import { Bubble } from "./Bubble";
import { Canvas } from "./Canvas";
import type { ChatController, ChatState } from "../pipeline/controller";
import { Header } from "./Header";
import { loopMarker } from "./modelMenu";
import { currentNotices, removeNotice, subscribeNotices } from "../store/notices";
import { runPaletteAction } from "../panels/paletteActions";
import { closedAddress, panelAddress, readPanel, type Panel, type PanelState } from "../panels/panels";
import { presenceVariables } from "./presence";
import { Sidebar } from "./Sidebar";
import { starters } from "./starters";
import { deleteConversation } from "../store/conversations";
import { newId } from "../types";
import { VoiceInput } from "../voice/voice";

// Below this width the sidebar is an overlay, hidden until asked for.
const NARROW = "(max-width: 768px)";

export interface PanelProps {
  tab: string | null;
  onClose: () => void;
  sendText: (text: string, delayMs?: number) => void;
}

// Screens that other parts of the page provide. The view draws each where it belongs once it is
// plugged in; until then the place stays empty (the palette button is not shown).
export interface ViewSlots {
  panels?: Partial<Record<Panel, ComponentType<PanelProps>>>;
  Palette?: ComponentType<{ onAction: (id: string) => void; onClose: () => void }>;
  ObserverIndicator?: ComponentType;
  // Drawn over the view, in this order: the first-run screens (model-server setup, onboarding,
  // permissions; they decide among themselves which one shows) and the observer's toasts.
  Screens?: ComponentType<{ sendText: (text: string, delayMs?: number) => void }>;
  Toasts?: ComponentType;
}

function useChat(controller: ChatController): ChatState {
  return useSyncExternalStore(
    (fn) => controller.subscribe(fn),
    () => controller.snapshot(),
  );
}

function useNarrow(): boolean {
  const query = useMemo(() => (typeof window !== "undefined" && typeof window.matchMedia === "function" ? window.matchMedia(NARROW) : null), []);
  const [narrow, setNarrow] = useState(() => query?.matches ?? false);
  useEffect(() => {
    if (!query) return;
    const onChange = () => setNarrow(query.matches);
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, [query]);
  return narrow;
}

export function ChatView({ controller, onPanel, slots = {} }: { controller: ChatController; onPanel?: (panel: PanelState) => void; slots?: ViewSlots }) {
  const state = useChat(controller);
  const notices = useSyncExternalStore(subscribeNotices, currentNotices);
  const [panel, setPanel] = useState<PanelState>(() => readPanel(window.location.search));
  const narrow = useNarrow();
  const [sidebarShown, setSidebarShown] = useState(() => !narrow);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [listening, setListening] = useState(false);
  const end = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLTextAreaElement>(null);
  const selected = state.conversations.find((c) => c.id === state.selectedId);
  const messages = selected?.messages ?? [];
  const user = controller.seams.currentUser?.() ?? null;

  const voice = useMemo(
    () =>
      new VoiceInput({
        setInput: (text) => controller.update({ input: text }),
        setPresence: (presence) => controller.update({ presence }),
        setListening,
      }),
    [controller],
  );
  useEffect(() => () => voice.stop(), [voice]);

  useEffect(() => {
    const onPop = () => setPanel(readPanel(window.location.search));
    window.addEventListener("popstate", onPop);
    return () => window.removeEventListener("popstate", onPop);
  }, []);
  useEffect(() => {
    onPanel?.(panel);
  }, [panel, onPanel]);
  useEffect(() => {
    end.current?.scrollIntoView?.({ block: "end" });
  }, [messages, state.selectedId]);
  useEffect(() => {
    document.body.dataset.emotion = state.presence;
  }, [state.presence]);
  useEffect(() => {
    setSidebarShown(!narrow);
  }, [narrow]);
  // Command-K (Control-K) toggles the palette once one is plugged in.
  const hasPalette = !!slots.Palette;
  useEffect(() => {
    if (!hasPalette) return;
    const onKey = (event: globalThis.KeyboardEvent) => {
      if ((event.metaKey || event.ctrlKey) && !event.altKey && event.key.toLowerCase() === "k") {
        event.preventDefault();
        setPaletteOpen((open) => !open);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [hasPalette]);

  const openPanel = useCallback((name: Panel, tab?: string | null, replace = false) => {
    const next = panelAddress(window.location.href, readPanel(window.location.search).panel, name, tab, replace);
    if (next.replace) window.history.replaceState(null, "", next.url);
    else window.history.pushState(null, "", next.url);
    setPanel(readPanel(window.location.search));
  }, []);
  const closePanel = () => {
    window.history.replaceState(null, "", closedAddress(window.location.href));
    setPanel({ panel: null, settingsTab: null });
  };

  // Text handed to the chat by a panel, starter, chip or notice is sent a moment later, once the
  // input shows it.
  const sendText = (text: string, delayMs = 50) => {
    controller.update({ input: text });
    setTimeout(() => void controller.sendMessage(), delayMs);
  };
  const fillInput = (text: string) => {
    controller.update({ input: text });
    input.current?.focus();
  };

  const newConversation = () => {
    const conversation = { id: newId(), title: "New conversation", messages: [], createdAt: new Date() };
    controller.update({ conversations: [conversation, ...controller.snapshot().conversations], selectedId: conversation.id });
    input.current?.focus();
    controller.save(conversation).catch((error) => console.error("[conversations] Save new failed:", error));
  };

  const select = (id: string) => {
    controller.update({ selectedId: id });
    if (narrow) setSidebarShown(false);
  };

  const remove = async (id: string) => {
    try {
      await deleteConversation(id);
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
    controller.seams.signOut?.().catch((error) => console.error("[Quor] Sign-out failed:", error));
  };

  const paletteAction = (id: string) => {
    setPaletteOpen(false);
    runPaletteAction(id, {
      openPalette: () => setPaletteOpen(true),
      newConversation,
      openPanel: (name, tab) => openPanel(name, tab),
      fillInput,
    });
  };

  const onKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      void controller.sendMessage();
    }
  };

  const last = messages[messages.length - 1];
  const showChips = last?.role === "assistant" && !last.thinking && !state.sending && state.chips.length > 0;
  const notice = notices[0];
  const pendingLoop = state.loopTasks.filter((t) => t.status === "queued").length;
  const runningLoop = state.loopTasks.some((t) => t.status === "running");
  const PanelView = panel.panel ? slots.panels?.[panel.panel] : undefined;
  const Palette = slots.Palette;
  // The presence's style variables go only on what draws with them: set on the whole view, every
  // change would restyle every bubble.
  const look = presenceVariables(state.presence);

  return (
    <div className={"chat" + (narrow ? " narrow" : "")} data-presence={state.presence}>
      {sidebarShown && narrow && <div className="scrim" data-testid="scrim" onClick={() => setSidebarShown(false)} />}
      {sidebarShown && (
        <Sidebar
          controller={controller}
          state={state}
          user={user}
          onNewConversation={newConversation}
          onSelect={select}
          onDelete={(id) => void remove(id)}
          onPanel={(name, tab) => openPanel(name, tab)}
          onSignOut={signOut}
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
        <div className="messages">
          {messages.length === 0 ? (
            <div className="empty-page">
              <div className="orb" aria-hidden="true" style={look}>
                <span className="orb-core" />
                <span className="orb-name">quor</span> <span className="orb-word">unleashed</span>
              </div>
              <h2>What can I do for you?</h2>
              <p>Your AI. Unleashed. Just ask in plain English.</p>
              <div className="starters">
                {starters().map((s) => (
                  <button key={s.label} onClick={() => sendText(s.prompt)}>
                    {s.emoji} {s.label}
                  </button>
                ))}
              </div>
              <button className="link" onClick={() => openPanel("capabilities")}>
                See all 50+ capabilities
              </button>
            </div>
          ) : (
            messages.map((m) => <Bubble key={m.id} message={m} />)
          )}
          {showChips && (
            <div className="chips">
              {state.chips.slice(0, 3).map((chip) => (
                <button key={chip.text} onClick={() => chip.prompt && sendText(chip.prompt)}>
                  {chip.emoji} {chip.text}
                </button>
              ))}
            </div>
          )}
          <div ref={end} />
        </div>
        {notice && (
          <div className="notice-bar">
            <span>{notice.emoji}</span> <strong>{notice.title}</strong> <span>{notice.body}</span>
            {notice.prompt && (
              <button
                onClick={() => {
                  removeNotice(notice.id);
                  sendText(notice.prompt!);
                }}
              >
                Help
              </button>
            )}
            <button onClick={() => removeNotice(notice.id)}>Dismiss</button>
          </div>
        )}
        <div className={"input" + (state.presence !== "idle" ? " glowing" : "")} style={look}>
          <textarea
            ref={input}
            aria-label="Message Quor"
            placeholder="Message Quor…"
            value={state.input}
            onChange={(e) => controller.update({ input: e.target.value })}
            onKeyDown={onKey}
          />
          {voice.available() && !state.sending && (
            <button
              className={"mic" + (listening ? " listening" : "")}
              aria-label={listening ? "Stop listening" : "Voice input"}
              aria-pressed={listening}
              onClick={() => voice.toggle()}
            >
              🎤
            </button>
          )}
          {state.sending ? (
            <button aria-label="Stop generating response" title="Stop generating" onClick={() => controller.stop()}>
              ■
            </button>
          ) : (
            <button aria-label="Send" disabled={!state.input.trim()} onClick={() => void controller.sendMessage()}>
              ➤
            </button>
          )}
        </div>
        <p className="footnote">Quor runs locally. Your data never leaves this machine.</p>
        {state.mode === "loop" && pendingLoop + (runningLoop ? 1 : 0) > 0 && (
          <div className="loop-queue">
            <div className="loop-queue-head">
              <strong>∞ LOOP QUEUE</strong>
              {runningLoop && <span> running · </span>}
              <span>{pendingLoop + " pending"}</span>
            </div>
            <ul>
              {state.loopTasks.slice(0, 5).map((t) => (
                <li key={t.id}>
                  <span className="marker">{loopMarker(t)}</span> {t.goal}
                </li>
              ))}
            </ul>
          </div>
        )}
      </section>
      {state.canvasOpen && (
        <FeatureBoundary name="Canvas">
          <Canvas html={state.canvas} onClose={() => controller.update({ canvasOpen: false })} />
        </FeatureBoundary>
      )}
      {panel.panel && (
        <div className="overlay" data-panel={panel.panel}>
          {PanelView ? (
            panel.panel === "improvement" || panel.panel === "cognitive" ? (
              <FeatureBoundary name={panel.panel === "improvement" ? "Improvement" : "Cognitive"}>
                <PanelView tab={panel.settingsTab} onClose={closePanel} sendText={sendText} />
              </FeatureBoundary>
            ) : (
              <PanelView tab={panel.settingsTab} onClose={closePanel} sendText={sendText} />
            )
          ) : (
            <button aria-label="Close panel" onClick={closePanel}>
              ✕
            </button>
          )}
        </div>
      )}
      {slots.Screens && <slots.Screens sendText={sendText} />}
      {Palette && paletteOpen && <Palette onAction={paletteAction} onClose={() => setPaletteOpen(false)} />}
      {slots.Toasts && <slots.Toasts />}
    </div>
  );
}
