// The observer's place in the header: whether it watches, what it saw last, and its controls.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../lib/errors";
import { Dialog } from "../../lib/Dialog";
import type { Observation, Observations } from "../../lib/observations";
import { modelDisplayName } from "../../lib/tiers";
import type { ObserverStatus, ObserverSwitch } from "./client";
import "./observer.css";

const POLL_MS = 5000;

export function ObserverIndicator({ observations, observer }: { observations: Pick<Observations, "recent" | "subscribe" | "problem" | "subscribeProblem">; observer: ObserverSwitch }) {
  const [status, setStatus] = useState<ObserverStatus>({ enabled: false, battery_saver: false, glance_interval_secs: 45 });
  const [count, setCount] = useState(0);
  const [recent, setRecent] = useState<Observation[]>(observations.recent);
  const [problem, setProblem] = useState<string | null>(observations.problem);
  const [open, setOpen] = useState(false);
  const opener = useRef<HTMLButtonElement>(null);

  const refresh = useRef(() => {
    observer
      .status()
      .then((next) => next && setStatus(next))
      // The indicator keeps its last status; the next refresh asks again.
      .catch(() => undefined);
  });

  useEffect(() => {
    const read = refresh.current;
    read();
    const timer = setInterval(read, POLL_MS);
    const unsubscribe = observations.subscribe(() => {
      setCount((n) => n + 1);
      setRecent(observations.recent());
    });
    const unsubscribeProblem = observations.subscribeProblem(() => setProblem(observations.problem()));
    return () => {
      clearInterval(timer);
      unsubscribe();
      unsubscribeProblem();
    };
  }, [observations]);

  const observing = status.enabled;
  const toggle = () => {
    (observing ? observer.stop() : observer.start())
      .catch((error) => console.error("[Quor Observer] Switch failed:", errorText(error)))
      .finally(() => refresh.current());
  };
  const setInterval_ = (seconds: number) => {
    setStatus((s) => ({ ...s, glance_interval_secs: seconds }));
    observer.configure(seconds).catch((error) => console.error("[Quor Observer] Configure failed:", errorText(error)));
  };
  const heading = observing ? (status.battery_saver ? "Battery Saver" : "Observing") : "Paused";
  // The model that wrote the newest summary shown: a tier's model the server lacks is described by
  // a stand-in, and the label names the one that answered. Rows read back from the store do not
  // say, and then nothing is claimed.
  const describedBy = recent.slice(0, 5).find((o) => o.model)?.model;

  return (
    <div className="observer-indicator">
      <button
        ref={opener}
        className="observer-button"
        data-observing={observing}
        title={observing ? "Quor is observing" : "Observer paused"}
        aria-label={observing ? "Quor is observing" : "Observer paused"}
        aria-haspopup="dialog"
        onClick={() => setOpen((o) => !o)}
      >
        {observing ? "👁" : "🙈"}
        {observing && <span className="pulse" aria-hidden="true" />}
      </button>
      {open && (
        <Dialog label="Observer" onClose={() => setOpen(false)} className="observer-panel">
          <div className="observer-panel-head">
            <strong>{heading}</strong>
            <button onClick={toggle}>{observing ? "Pause" : "Start"}</button>
            <button aria-label="Close" onClick={() => setOpen(false)}>
              ✕
            </button>
          </div>
          {observing && (
            <>
              <p>{"Glancing every " + status.glance_interval_secs + "s | " + count + (count === 1 ? " observation" : " observations") + " this session"}</p>
              <label className="observer-frequency">
                <span>Frequency</span>
                <input
                  type="range"
                  min={15}
                  max={120}
                  step={5}
                  value={status.glance_interval_secs}
                  onChange={(e) => setInterval_(Number(e.currentTarget.value))}
                />
                <span className="ends">
                  <small>Frequent</small>
                  <small>Relaxed</small>
                </span>
              </label>
            </>
          )}
          {problem && (
            <p className="observer-problem" role="status">
              {problem}
            </p>
          )}
          {recent.length > 0 ? (
            <section>
              <h3>Recent</h3>
              {describedBy && <small>{"Analyzed locally by " + modelDisplayName(describedBy)}</small>}
              <ul>
                {recent.slice(0, 5).map((o, i) => (
                  <li key={o.timestamp + ":" + i}>{o.app + " — " + o.summary}</li>
                ))}
              </ul>
            </section>
          ) : (
            observing && !problem && <p>Waiting for first observation...</p>
          )}
        </Dialog>
      )}
    </div>
  );
}
