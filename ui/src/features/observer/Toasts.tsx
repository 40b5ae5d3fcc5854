// The toast stack: each toast's text is drawn as text, never as markup.
import { useEffect, useState } from "react";
import type { Toast, ToastStack } from "./toasts";
import "./observer.css";

const ICON: Record<Toast["type"], string> = { suggestion: "💡", correction: "✏️", preference: "⭐", memory: "🧠" };

export function Toasts({ toasts }: { toasts: ToastStack }) {
  const [list, setList] = useState<Toast[]>(toasts.shown);
  useEffect(() => {
    setList(toasts.shown());
    return toasts.subscribe(() => setList(toasts.shown()));
  }, [toasts]);
  if (list.length === 0) return null;
  return (
    <div className="observer-toasts" role="status" aria-live="polite">
      {list.map((t) => (
        <div key={t.id} className={"observer-toast" + (t.leaving ? " leaving" : "")} data-type={t.type}>
          <span className="icon" aria-hidden="true">
            {ICON[t.type]}
          </span>
          <span className="text">{(t.type === "suggestion" ? "Quor: " : "Learned: ") + t.message}</span>
          <button aria-label="Close" onClick={() => toasts.close(t.id)}>
            ✕
          </button>
        </div>
      ))}
    </div>
  );
}
