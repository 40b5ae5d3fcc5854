// The model-server set-up screen: shown at every load until the local server is usable or the
// user skips to the cloud. Its check, download and repair talk to the server and the backend.
import { useCallback, useEffect, useRef, useState } from "react";
import { callCommand, errorText, isShell } from "../../lib/bridge";
import { Dialog } from "../../lib/Dialog";
import { ollamaBase, pullModelStream, pullPercent } from "../../lib/ollama";
import { useTimers } from "../../lib/useTimers";
import { afterFirstPull, FIRST_MODEL, RELEASE_ARCHIVE, runSetupCheck, SECOND_MODEL, type SetupDeps, type SetupState } from "./setupCheck";
import "./firstrun.css";

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export const setupDeps: SetupDeps = {
  base: () => ollamaBase(),
  fetch: (url, init) => fetch(url, init),
  command: (name, args) => callCommand(name, args),
  shell: isShell,
  sleep,
};

export function SetupScreen({ onReady, deps = setupDeps }: { onReady: () => void; deps?: SetupDeps }) {
  const [state, setState] = useState<SetupState>("checking");
  const [warning, setWarning] = useState("");
  const [error, setError] = useState("");
  const [status, setStatus] = useState("");
  const [percent, setPercent] = useState(0);
  const [busy, setBusy] = useState(false);
  const [output, setOutput] = useState("");
  const pull = useRef<AbortController | null>(null);
  const live = useRef(true);
  const later = useTimers();

  // The parent's callback may change from draw to draw; the check runs once per opening.
  const onReadyRef = useRef(onReady);
  onReadyRef.current = onReady;
  const ready = useCallback(() => {
    setState("ready");
    onReadyRef.current();
  }, []);

  const check = useCallback(async () => {
    setState("checking");
    setError("");
    const result = await runSetupCheck(deps);
    if (!live.current) return;
    if (result.warning) setWarning(result.warning);
    if (result.error) setError(result.error);
    if (result.state === "ready") ready();
    else setState(result.state);
  }, [deps, ready]);

  // One check per opening: a re-run of the effect on the same screen (React's strict mode does
  // that) must not ask the server a second time.
  const opened = useRef(false);
  useEffect(() => {
    live.current = true;
    if (!opened.current) {
      opened.current = true;
      void check();
    }
    return () => {
      live.current = false;
      pull.current?.abort();
    };
  }, [check]);

  const download = async () => {
    const controller = new AbortController();
    pull.current = controller;
    setState("pulling");
    setPercent(0);
    setStatus("Starting download...");
    setError("");
    const outcome = await pullModelStream(FIRST_MODEL, {
      signal: controller.signal,
      onProgress: (line, completed, total) => {
        if (!live.current || controller.signal.aborted) return;
        setStatus(line);
        const p = pullPercent(completed, total);
        if (p !== null) setPercent(p);
      },
    });
    if (pull.current === controller) pull.current = null;
    if (!live.current) return;
    const next = afterFirstPull(controller.signal.aborted ? { kind: "aborted" } : outcome);
    if (next.error) setError(next.error);
    if (next.state === "ready") {
      ready();
      if (outcome.kind === "success") {
        // The small model follows in the background; nobody waits for it.
        void deps
          .fetch(deps.base() + "/api/pull", {
            method: "POST",
            headers: { "Content-Type": "application/json" },
            body: JSON.stringify({ name: SECOND_MODEL, stream: false }),
          })
          .catch(() => undefined);
      }
    } else {
      setState(next.state);
    }
  };

  const cancel = () => pull.current?.abort();

  const repair = async () => {
    setBusy(true);
    setOutput("Downloading Ollama 0.20.3...");
    try {
      const answer = await deps.command("downgrade_ollama");
      setOutput(typeof answer === "string" ? answer : JSON.stringify(answer ?? ""));
      await new Promise<void>((resolve) => later(resolve, 2000));
      await check();
    } catch (failure) {
      setOutput("Failed: " + errorText(failure) + ". Try the manual download below.");
    } finally {
      if (live.current) setBusy(false);
    }
  };

  if (state === "ready") return null;
  if (state === "checking") {
    return (
      <Dialog label="Checking local AI setup" onClose={() => undefined} className="firstrun setup" data-setup="checking">
        <div className="spinner" aria-hidden="true" />
        <p>Checking local AI setup...</p>
      </Dialog>
    );
  }

  const skip = (text: string) => (
    <button className="link" onClick={() => ready()}>
      {text}
    </button>
  );
  const again = <button onClick={() => void check()}>Check again</button>;
  const repairOutput = output && <pre className="repair-output">{output}</pre>;
  const errorLine = error && <p className="error">{error}</p>;
  const manual = (
    <a href={RELEASE_ARCHIVE} target="_blank" rel="noopener noreferrer">
      Or download manually
    </a>
  );

  // Escape skips, as the skip buttons do; not while a download runs.
  const onEscape = () => {
    if (state !== "pulling") ready();
  };

  let body;
  switch (state) {
    case "crashing":
      body = (
        <>
          <h2>Ollama needs a quick fix</h2>
          <p>Your version of Ollama is crashing when loading AI models. One click fixes it — Quor will download and install the correct version automatically.</p>
          <button className="primary" disabled={busy} onClick={() => void repair()}>
            {busy ? "Fixing..." : "Fix Ollama (one click)"}
          </button>
          {repairOutput}
          <div className="manual">
            <p>Or fix manually:</p>
            <p>
              <a href={RELEASE_ARCHIVE} target="_blank" rel="noopener noreferrer">
                1. Download Ollama 0.20.3
              </a>
            </p>
            <p>2. Unzip and move to Applications (replaces current version)</p>
            <p>3. Click "Check again" below</p>
          </div>
          {again}
          {skip("Skip — I'll use Cloud mode for now")}
        </>
      );
      break;
    case "outdated":
      body = (
        <>
          <h2>Update required</h2>
          <p>Your AI engine (Ollama) is outdated and doesn't support the models Quor needs. A quick update fixes this.</p>
          <button className="primary" disabled={busy} onClick={() => void repair()}>
            {busy ? "Installing..." : "Install Ollama 0.20.3 (one click)"}
          </button>
          {repairOutput}
          {manual}
          {again}
          {skip("Skip — I'll use Cloud mode for now")}
        </>
      );
      break;
    case "not_installed":
      body = (
        <>
          <h2>Set up Quor's AI engine</h2>
          <p>Quor runs AI models locally on your Mac, so it works without the cloud. To do this, it needs a small runtime engine installed.</p>
          <p>One-time setup. Takes 2 minutes. Your data leaves this machine only if you switch on Cloud mode.</p>
          {errorLine}
          <button className="primary" disabled={busy} onClick={() => void repair()}>
            {busy ? "Installing..." : "Install AI Engine (one click)"}
          </button>
          {repairOutput}
          {manual}
          {again}
          {skip("Skip — I'll use Cloud mode")}
        </>
      );
      break;
    case "installed_no_model":
      body = (
        <>
          <h2>Download Quor's brain</h2>
          <p>AI engine ready! Now Quor needs to download its language model (9.6 GB). This runs entirely on your Mac — fast, private, free forever.</p>
          {errorLine}
          <button className="primary" onClick={() => void download()}>
            Download language model (9.6 GB)
          </button>
          {skip("Skip — I'll use Cloud mode")}
        </>
      );
      break;
    case "pulling":
      body = (
        <>
          <h2>Downloading Quor's brain</h2>
          <p className="status">{status || "Preparing download..."}</p>
          <div className="progress" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
            <div style={{ width: `${percent}%` }} />
          </div>
          <p className="percent">{percent}%</p>
          <p>One-time download. Quor will be ready to use after this.</p>
          <button onClick={cancel}>Cancel download</button>
        </>
      );
      break;
  }

  return (
    <Dialog label="Local AI setup" onClose={onEscape} className="firstrun setup" data-setup={state}>
      {warning && <p className="warning">{warning}</p>}
      {body}
    </Dialog>
  );
}
