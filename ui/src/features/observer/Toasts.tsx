// The toast stack: each toast's text is drawn as text, never as markup.
import { useEffect, useState } from "react";
import { closeToast, shownToasts, subscribeToasts, type Toast } from "./toasts";
import "./observer.css";

const ICON: Record<Toast["type"], string> = { suggestion: "💡", correction: "✏️", preference: "⭐", memory: "🧠" };

export function Toasts() {
  const [list, setList] = useState<Toast[]>(shownToasts);
  useEffect(() => {
    setList(shownToasts());
    return subscribeToasts(() => setList(shownToasts()));
  }, []);
  if (list.length === 0) return null;
  return (
    <div className="observer-toasts" role="status" aria-live="polite">
      {list.map((t) => (
        <div key={t.id} className={"observer-toast" + (t.leaving ? " leaving" : "")} data-type={t.type}>
          <span className="icon" aria-hidden="true">
            {ICON[t.type]}
          </span>
          <span className="text">{(t.type === "suggestion" ? "Quor: " : "Learned: ") + t.message}</span>
          <button aria-label="Close" onClick={() => closeToast(t.id)}>
            ✕
          </button>
        </div>
      ))}
    </div>
  );
}
