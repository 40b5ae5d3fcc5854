// The model-server set-up screen: shown at every load until the local server is usable or the
// user skips to the cloud. Its check, download and repair (useSetup) talk to the server and the
// backend.
import { Dialog } from "../../lib/Dialog";
import { RELEASE_ARCHIVE, type SetupDeps } from "./setupCheck";
import { useSetup } from "./useSetup";
import "./firstrun.css";

export function SetupScreen({ onReady, deps }: { onReady: () => void; deps: SetupDeps }) {
  const { state, warning, error, status, percent, busy, output, check, download, cancel, repair, skip: ready, escape } = useSetup(onReady, deps);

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
    <Dialog label="Local AI setup" onClose={escape} className="firstrun setup" data-setup={state}>
      {warning && <p className="warning">{warning}</p>}
      {body}
    </Dialog>
  );
}
