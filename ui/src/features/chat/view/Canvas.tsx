import { useEffect, useRef, useState } from "react";
import { useCopiedMark } from "../../../lib/useTimers";

// HTML written by the model, shown as a document of its own: a frame sandboxed to scripts only
// (no page origin, so no bridge), fed by postMessage once it reports ready.
export function Canvas({ html, onClose }: { html: string | null; onClose: () => void }) {
  const frame = useRef<HTMLIFrameElement>(null);
  const [ready, setReady] = useState(false);
  const [copied, markCopied] = useCopiedMark();

  useEffect(() => {
    const onMessage = (event: MessageEvent) => {
      if (event.source === frame.current?.contentWindow && event.data?.type === "quor-canvas-ready") setReady(true);
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, []);

  useEffect(() => {
    // The frame has an opaque origin: "*" is the only target it can be addressed by.
    if (ready && html) frame.current?.contentWindow?.postMessage({ type: "quor-canvas", html }, "*");
  }, [ready, html]);

  const copy = () => {
    if (!html) return;
    // A refused clipboard leaves nothing to undo; the user can select the text instead.
    // No clipboard outside a secure context.
      void (navigator.clipboard as Clipboard | undefined)?.writeText(html).catch(() => undefined);
    markCopied();
  };

  return (
    <aside className="canvas" style={{ width: "30%", minWidth: 320 }}>
      <header>
        <span>Canvas</span>
        {html && <button onClick={copy}>{copied ? "Copied" : "Copy HTML"}</button>}
        <button aria-label="Close Canvas" onClick={onClose}>
          ✕
        </button>
      </header>
      {html ? (
        <iframe ref={frame} title="Quor Canvas" sandbox="allow-scripts" src="/canvas.html" />
      ) : (
        <div className="canvas-empty">
          <p>AI-generated HTML will render here</p>
          <p>Ask Quor to create a page, chart, or widget</p>
        </div>
      )}
    </aside>
  );
}
