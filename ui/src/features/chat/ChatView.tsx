import { useEffect, useRef, useState, useSyncExternalStore, type KeyboardEvent } from "react";
import { Bubble } from "./Bubble";
import { isShell } from "../../lib/bridge";
import { Canvas } from "./Canvas";
import type { ChatController, ChatState } from "./controller";
import { currentNotices, removeNotice, subscribeNotices } from "./notices";
import { closedAddress, panelAddress, readPanel, type Panel, type PanelState } from "./panels";
import { starters } from "./starters";
import { deleteConversation } from "./store";
import { newId } from "./types";

const NEXT_PREFERENCE = { auto: "local", local: "cloud", cloud: "auto" } as const;
const PREFERENCE_LABEL = {
  auto: ["Auto", "Auto routing — Quor decides"],
  local: ["Local", "Local only — Ollama"],
  cloud: ["Cloud", "Cloud only — Claude API"],
} as const;

function useChat(controller: ChatController): ChatState {
  return useSyncExternalStore(
    (fn) => controller.subscribe(fn),
    () => controller.snapshot(),
  );
}

export function ChatView({ controller, onPanel }: { controller: ChatController; onPanel?: (panel: PanelState) => void }) {
  const state = useChat(controller);
  const notices = useSyncExternalStore(subscribeNotices, currentNotices);
  const [panel, setPanel] = useState<PanelState>(() => readPanel(window.location.search));
  const end = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLTextAreaElement>(null);
  const selected = state.conversations.find((c) => c.id === state.selectedId);
  const messages = selected?.messages ?? [];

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

  const openPanel = (name: Panel, tab?: string | null, replace = false) => {
    const next = panelAddress(window.location.href, panel.panel, name, tab, replace);
    if (next.replace) window.history.replaceState(null, "", next.url);
    else window.history.pushState(null, "", next.url);
    setPanel(readPanel(window.location.search));
  };
  const closePanel = () => {
    window.history.replaceState(null, "", closedAddress(window.location.href));
    setPanel({ panel: null, settingsTab: null });
  };

  // Text handed to the chat by a starter, chip or notice is sent after 50 ms.
  const sendText = (text: string) => {
    controller.update({ input: text });
    setTimeout(() => void controller.sendMessage(), 50);
  };

  const newConversation = () => {
    const conversation = { id: newId(), title: "New conversation", messages: [], createdAt: new Date() };
    controller.update({ conversations: [conversation, ...state.conversations], selectedId: conversation.id });
    input.current?.focus();
    controller.save(conversation).catch((error) => console.error("[conversations] Save new failed:", error));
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

  const onKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      void controller.sendMessage();
    }
  };

  const last = messages[messages.length - 1];
  const showChips = last?.role === "assistant" && !last.thinking && !state.sending && state.chips.length > 0;
  const notice = notices[0];
  const [prefLabel, prefTip] = PREFERENCE_LABEL[state.preference];

  return (
    <div className="chat">
      <nav className="sidebar">
        <div className="brand">
          quor<span className="dot" /> <span className="badge">BETA</span>
          <p>Your own AI — local, private, self-improving</p>
        </div>
        <button onClick={newConversation}>New conversation</button>
        <h2>
          Conversations <span>{state.conversations.length}</span>
        </h2>
        {state.conversations.length === 0 ? (
          <div className="empty-list">
            <p>No conversations yet.</p>
            <p>Start a chat or open capabilities to see messages, dating, background agents, and automation presets.</p>
          </div>
        ) : (
          <ul>
            {state.conversations.map((c) => (
              <li key={c.id} className={c.id === state.selectedId ? "selected" : ""}>
                <button onClick={() => controller.update({ selectedId: c.id })}>{c.title || "New conversation"}</button>
                <button aria-label={"Delete " + (c.title || "New conversation")} title="Delete conversation" onClick={() => void remove(c.id)}>
                  ✕
                </button>
              </li>
            ))}
          </ul>
        )}
        <div className="panel-buttons">
          <button onClick={() => openPanel("capabilities")}>Capabilities</button>
          <button onClick={() => openPanel("dating")}>Dating</button>
          <button onClick={() => openPanel("background")}>Background</button>
          <button onClick={() => openPanel("settings")}>Settings</button>
          <button onClick={() => openPanel("settings", "remote")}>Remote</button>
        </div>
      </nav>
      <section className="conversation">
        <header>
          <h1>{selected?.title || "Quor"}</h1>
          <span className="presence" aria-label={"Quor is " + state.presence} title={"Quor is " + state.presence} />
          <button title={prefTip} onClick={() => controller.update({ preference: NEXT_PREFERENCE[state.preference] })}>
            {prefLabel}
          </button>
          <button title="Toggle Canvas" onClick={() => controller.update({ canvasOpen: !state.canvasOpen })}>
            Canvas
          </button>
          <div className="modes">
            {(["ask", "plan", "autopilot"] as const).map((m) => (
              <button key={m} aria-pressed={state.mode === m} onClick={() => controller.update({ mode: m })}>
                {m}
              </button>
            ))}
            {isShell() && (
              <button
                title="Loop mode — queue goals for autonomous overnight execution"
                aria-pressed={state.mode === "loop"}
                onClick={() => controller.update({ mode: state.mode === "loop" ? "ask" : "loop" })}
              >
                Loop
              </button>
            )}
          </div>
        </header>
        <div className="messages">
          {messages.length === 0 ? (
            <div className="empty-page">
              <div className="orb">quor unleashed</div>
              <h2>What can I do for you?</h2>
              <p>Your AI. Unleashed. Just ask in plain English.</p>
              <div className="starters">
                {starters().map((s) => (
                  <button key={s.label} onClick={() => sendText(s.prompt)}>
                    {s.emoji} {s.label}
                  </button>
                ))}
              </div>
              <button onClick={() => openPanel("capabilities")}>See all 50+ capabilities</button>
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
        <div className="input">
          <textarea
            ref={input}
            aria-label="Message Quor"
            placeholder="Message Quor…"
            value={state.input}
            onChange={(e) => controller.update({ input: e.target.value })}
            onKeyDown={onKey}
          />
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
      </section>
      {state.canvasOpen && <Canvas html={state.canvas} onClose={() => controller.update({ canvasOpen: false })} />}
      {panel.panel && (
        <div className="overlay" data-panel={panel.panel}>
          <button aria-label="Close panel" onClick={closePanel}>
            ✕
          </button>
        </div>
      )}
    </div>
  );
}
