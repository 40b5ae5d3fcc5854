import { memo } from "react";
import { useCopiedMark } from "../../../lib/useTimers";
import { shownUserText } from "./longText";
import { Markdown, splitToolMarkers } from "./Markdown";
import type { Message } from "../types";

// One formatter for every bubble: toLocaleTimeString builds a new one on each call, which costs
// more than the rest of a bubble's render.
const clock = new Intl.DateTimeFormat([], { hour: "2-digit", minute: "2-digit" });
const time = (d: Date) => {
  const date = new Date(d);
  // The formatter throws on an invalid date where toLocaleTimeString answers a text.
  return Number.isNaN(date.getTime()) ? date.toLocaleTimeString() : clock.format(date);
};

// What the mark under a cut answer says; an error cut also gives the server's own words.
const CUT_MARK = {
  stopped: "Stopped before the answer was finished",
  error: "Cut off before the answer was finished",
  idle: "Cut off: the model sent nothing new for too long",
  closed: "Cut off: Quor closed before the answer was finished",
} as const;

// Streaming replaces only the message being written, so the other bubbles (and their Markdown)
// are not rendered again for every token.
export const Bubble = memo(function Bubble({ message }: { message: Message }) {
  const [copied, markCopied] = useCopiedMark();
  if (message.role === "system") return null;
  if (message.role === "user") {
    return (
      <div className="bubble user" data-role="user" dir="auto">
        <div style={{ whiteSpace: "pre-wrap" }}>{shownUserText(message.content)}</div>
        <time>{time(message.timestamp)}</time>
      </div>
    );
  }
  const { tools, text } = splitToolMarkers(message.content);
  const copy = () => {
    // A refused clipboard leaves nothing to undo; the user can select the text instead.
    // No clipboard outside a secure context.
      void (navigator.clipboard as Clipboard | undefined)?.writeText(message.content).catch(() => undefined);
    markCopied();
  };
  // Copy and the footer belong to an answer: not to one still being written, nor to a failure.
  const answered = !!message.content && !message.thinking && !message.streaming && !message.failed;
  const o = message.orchestration;
  return (
    <div className={"bubble assistant" + (message.cut ? " cut" : "")} data-role="assistant" data-cut={message.cut?.reason} dir="auto">
      {message.thinking && !message.content ? (
        <div className="thinking">
          <span className="dots">•••</span> Thinking...
        </div>
      ) : (
        <>
          {tools.length > 0 && (
            <div className="tools-used">
              <span className="spinner" /> Using: {tools.join(", ")}
            </div>
          )}
          <Markdown text={text} />
        </>
      )}
      {message.cut && !message.streaming && (
        <div className="cut-mark" role="note">
          {CUT_MARK[message.cut.reason]}
          {message.cut.error && <span className="cut-error">: {message.cut.error}</span>}
        </div>
      )}
      {answered && (
        <button className="copy" aria-label="Copy" onClick={copy}>
          {copied ? "✓" : "Copy"}
        </button>
      )}
      {answered && message.model && (
        <div className="meta">
          {message.model === "local" ? "Processed locally" : "Via Claude"} · <time>{time(message.timestamp)}</time>
        </div>
      )}
      {o && o.agentsUsed > 1 && (
        <div className="orchestration">
          {o.agentsUsed} agents · {(o.durationMs / 1000).toFixed(1)}s {o.subtaskDescriptions.slice(0, 3).join(" | ")}
        </div>
      )}
    </div>
  );
});
