// The selected conversation's messages, or the empty page with its starters, and the follow-up
// chips under a finished answer.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type RefObject } from "react";
import type { ChatState } from "../pipeline/controller";
import type { Message } from "../types";
import { Bubble } from "./Bubble";
import { splitToolMarkers } from "./Markdown";
import { starters } from "./starters";

function EmptyPage({ look, sendText, onCapabilities, inShell }: { look: CSSProperties; sendText: (text: string) => void; onCapabilities: () => void; inShell: boolean }) {
  return (
    <div className="empty-page">
      <div className="orb" aria-hidden="true" style={look}>
        <span className="orb-core" />
        <span className="orb-name">quor</span> <span className="orb-word">unleashed</span>
      </div>
      <h2>What can I do for you?</h2>
      <p>Your AI. Unleashed. Just ask in plain English.</p>
      <div className="starters">
        {starters(inShell).map((s) => (
          <button key={s.label} onClick={() => sendText(s.prompt)}>
            {s.emoji} {s.label}
          </button>
        ))}
      </div>
      <button className="link" onClick={onCapabilities}>
        See all 50+ capabilities
      </button>
    </div>
  );
}

// An answer as its bubble shows it: the tools it used on the "Using:" line, then its text, never
// the markers that stand for those tools in the stored answer.
function shownText(content: string): string {
  const { tools, text } = splitToolMarkers(content);
  return tools.length > 0 ? `Using: ${tools.join(", ")}\n${text}`.trim() : text;
}

// What the live region says: the answer's whole text once its send has ended, never each token
// while it streams (nor the conversations loaded or selected, which were no answer just given).
function useFinishedAnswer(state: ChatState, messages: Message[]): string {
  const [said, setSaid] = useState("");
  const wasSending = useRef(state.sending);
  useEffect(() => {
    const ended = wasSending.current && !state.sending;
    wasSending.current = state.sending;
    if (!ended) return;
    const last = messages.at(-1);
    if (last?.role === "assistant" && last.content) setSaid(shownText(last.content));
  }, [state.sending, messages]);
  return said;
}

// A long conversation is drawn from its end: the messages a screen shows first, then the earlier
// ones a batch a frame, newest first, so that selecting it never holds the page for the whole of
// it. A batch is bounded by its text (Markdown costs by the character) and by its count.
export const BATCH_CHARACTERS = 8000;
export const BATCH_MESSAGES = 12;

// Where the batch that ends before `end` begins: at least one message, then as many more as fit.
export function batchStart(messages: Pick<Message, "content">[], end: number): number {
  let start = end;
  let characters = 0;
  while (start > 0 && end - start < BATCH_MESSAGES) {
    characters += messages[start - 1].content.length;
    if (characters > BATCH_CHARACTERS && start < end) break;
    start--;
  }
  return start;
}

// The next batch waits until the one before has been painted (and input in between handled).
function afterFrame(then: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let frame: number | undefined;
  if (typeof requestAnimationFrame === "function" && document.visibilityState !== "hidden") {
    frame = requestAnimationFrame(() => (timer = setTimeout(then, 0)));
  } else {
    timer = setTimeout(then, 0);
  }
  return () => {
    if (frame !== undefined) cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

// The conversation's bubbles (keyed by the conversation, so each selection starts from its end).
// Messages that come in while the earlier ones are still being drawn show at once.
// A batch drawn above keeps what the reader sees where it was, at the end of the conversation as
// it opens or wherever they have scrolled since: the page does it itself, since not every engine
// anchors the scroll position to the content (WebKit has no `overflow-anchor`).
function Bubbles({ messages, scroller }: { messages: Message[]; scroller: RefObject<HTMLElement | null> }) {
  const [from, setFrom] = useState(() => batchStart(messages, messages.length));
  const shownFrom = Math.min(from, messages.length);
  // Read when the next batch is due: a stream changes the list every frame, and waiting on each
  // change would hold the earlier messages back until it ends.
  const latest = useRef(messages);
  useEffect(() => {
    latest.current = messages;
  }, [messages]);
  // How far the view was from the end before a batch went in above it.
  const fromEnd = useRef<number | null>(null);
  useEffect(() => {
    if (shownFrom === 0) return;
    return afterFrame(() => {
      const box = scroller.current;
      fromEnd.current = box ? box.scrollHeight - box.scrollTop : null;
      setFrom((f) => batchStart(latest.current, Math.min(f, latest.current.length)));
    });
  }, [shownFrom, scroller]);
  useLayoutEffect(() => {
    const box = scroller.current;
    if (fromEnd.current === null || !box) return;
    box.scrollTop = box.scrollHeight - fromEnd.current;
    fromEnd.current = null;
  }, [shownFrom, scroller]);
  return (
    <>
      {messages.slice(shownFrom).map((m) => (
        <Bubble key={m.id} message={m} />
      ))}
    </>
  );
}

export interface MessageListProps {
  state: ChatState;
  messages: Message[];
  look: CSSProperties;
  sendText: (text: string) => void;
  onCapabilities: () => void;
  // Whether the page runs inside the window (the starters offer the Mac's own then).
  inShell: boolean;
}

export function MessageList({ state, messages, look, sendText, onCapabilities, inShell }: MessageListProps) {
  const end = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    end.current?.scrollIntoView({ block: "end" });
  }, [messages, state.selectedId]);

  const said = useFinishedAnswer(state, messages);
  const last = messages.at(-1);
  const showChips = last?.role === "assistant" && !last.thinking && !state.sending && state.chips.length > 0;
  return (
    <div className="messages" ref={box}>
      {messages.length === 0 ? (
        <EmptyPage look={look} sendText={sendText} onCapabilities={onCapabilities} inShell={inShell} />
      ) : (
        <Bubbles key={state.selectedId ?? ""} messages={messages} scroller={box} />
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
      <div className="sr-only" role="status" aria-live="polite" aria-atomic="true" data-testid="answer-announcer">
        {said}
      </div>
    </div>
  );
}
