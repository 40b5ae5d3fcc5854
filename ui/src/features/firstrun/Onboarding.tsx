// The onboarding tour: the assistant introduces itself, runs two sample requests through the
// chat and lets the user pick the life modes it should lean towards.
import { useEffect, useRef, useState } from "react";
import { Dialog } from "../../lib/Dialog";
import { PILLARS } from "../../lib/pillars";
import { isMac } from "../../lib/platform";
import { STORAGE_KEYS, type PageStorage } from "../../lib/storageKeys";
import { useTimers } from "../../lib/useTimers";
import { onboardingSteps, pillarsButton } from "./steps";
import "./firstrun.css";

// `storage`: where the finished tour and the chosen life modes are kept; `inWindow`: the page runs
// inside the window, which only ships on the Mac.
export function Onboarding({
  onComplete,
  onRunPrompt,
  storage,
  inWindow,
}: {
  onComplete: () => void;
  onRunPrompt: (text: string) => void;
  storage: Pick<PageStorage, "writeText" | "writeJson">;
  inWindow: boolean;
}) {
  const [steps] = useState(() => onboardingSteps(isMac(inWindow)));
  const [index, setIndex] = useState(0);
  const [running, setRunning] = useState(false);
  const [chosen, setChosen] = useState<string[]>([]);
  const later = useTimers();
  const step = steps[index];
  const primaryButton = useRef<HTMLButtonElement>(null);

  // Each step starts on its main button, so Enter goes on: a step that ran a request disabled it
  // meanwhile, which dropped focus out of the tour.
  useEffect(() => {
    if (!running) primaryButton.current?.focus();
  }, [index, running]);

  const finish = () => {
    storage.writeText(STORAGE_KEYS.onboardingComplete, "true");
    onComplete();
  };
  const advance = () => {
    if (index + 1 >= steps.length) finish();
    else setIndex(index + 1);
  };

  const primary = () => {
    if (step.id === "pillars") {
      storage.writeJson(STORAGE_KEYS.activePillars, chosen);
      finish();
      return;
    }
    if (step.request) {
      setRunning(true);
      onRunPrompt(step.request);
      later(() => {
        setRunning(false);
        setIndex((i) => (i + 1 >= steps.length ? i : i + 1));
      }, 1500);
      return;
    }
    advance();
  };

  const secondary = () => {
    if (index === 0) finish();
    else advance();
  };

  const toggle = (id: string) => setChosen((list) => (list.includes(id) ? list.filter((p) => p !== id) : [...list, id]));
  const chosenPillars = PILLARS.filter((p) => chosen.includes(p.id));

  return (
    <Dialog label="Welcome to Quor" onClose={finish} className="firstrun onboarding" data-step={step.id}>
      <div className="progress" role="progressbar" aria-valuemin={1} aria-valuemax={steps.length} aria-valuenow={index + 1}>
        <div style={{ width: `${((index + 1) / steps.length) * 100}%` }} />
      </div>
      <div className="dots" aria-hidden="true">
        {steps.map((s, i) => (
          <span key={s.id} className={i === index ? "dot current" : i < index ? "dot passed" : "dot"} />
        ))}
      </div>
      <h2>{step.title}</h2>
      {step.body.map((paragraph) => (
        <p key={paragraph}>{paragraph}</p>
      ))}
      {step.id === "pillars" && (
        <>
          <div className="pillars">
            {PILLARS.map((pillar) => (
              <button key={pillar.id} aria-pressed={chosen.includes(pillar.id)} className="pillar" onClick={() => toggle(pillar.id)}>
                <span className="emoji">{pillar.emoji}</span>
                <span className="name">{pillar.name}</span>
                <span className="tagline">{pillar.tagline}</span>
              </button>
            ))}
          </div>
          <p className="selected">
            {chosenPillars.length > 0 ? "Selected: " + chosenPillars.map((p) => p.emoji).join(" ") : "Pick at least one to get started faster"}
          </p>
        </>
      )}
      <div className="actions">
        <button ref={primaryButton} className="primary" disabled={running} onClick={primary}>
          {running ? (
            <>
              <span className="spinner small" aria-hidden="true" /> Running...
            </>
          ) : step.id === "pillars" ? (
            pillarsButton(chosen.length)
          ) : (
            step.primary
          )}
        </button>
        {step.secondary && (
          <button className="link" disabled={running} onClick={secondary}>
            {step.secondary}
          </button>
        )}
      </div>
    </Dialog>
  );
}
