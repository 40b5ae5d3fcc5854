// The model-server set-up screen: shown at every load until the local server is usable or the
// user skips to the cloud. Its check, download and repair (useSetup) talk to the server and the
// backend.
import { Dialog } from "../../lib/Dialog";
import { errorText } from "../../lib/errors";
import { useState, type MouseEvent, type ReactNode } from "react";
import { RELEASE_ARCHIVE, type SetupDeps, type SetupState } from "./setupCheck";
import { useSetup } from "./useSetup";
import "./firstrun.css";

// The release archive's link. In the window a link that leaves the page is no navigation the web
// view makes: the address goes to the system's handler through the shell, which says whether it
// opened it; when it could not, the screen says why and shows the address to fetch by hand.
function ManualLink({ openExternal, children }: { openExternal: SetupDeps["openExternal"]; children: ReactNode }) {
  const [outcome, setOutcome] = useState<{ opened: true } | { opened: false; why: string } | null>(null);
  const open = (event: MouseEvent<HTMLAnchorElement>) => {
    const opening = openExternal?.(RELEASE_ARCHIVE);
    if (!opening) return;
    event.preventDefault();
    setOutcome(null);
    opening.then(
      () => setOutcome({ opened: true }),
      (failure) => setOutcome({ opened: false, why: errorText(failure, "the system gave no reason") }),
    );
  };
  return (
    <>
      <a href={RELEASE_ARCHIVE} target="_blank" rel="noopener noreferrer" onClick={open}>
        {children}
      </a>
      {outcome && " "}
      {outcome?.opened && (
        <span className="manual-outcome" role="status">
          The download opens in your browser.
        </span>
      )}
      {outcome && !outcome.opened && (
        <span className="manual-outcome error" role="alert">
          {`Could not open the download: ${outcome.why}. Download it from `}
          <code>{RELEASE_ARCHIVE}</code>
        </span>
      )}
    </>
  );
}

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
  const parts: Parts = {
    busy,
    status,
    percent,
    repair,
    download,
    cancel,
    skip,
    again: <button onClick={() => void check()}>Check again</button>,
    repairOutput: output && <pre className="repair-output">{output}</pre>,
    errorLine: error && <p className="error">{error}</p>,
    manual: <ManualLink openExternal={deps.openExternal}>Or download manually</ManualLink>,
    releaseLink: <ManualLink openExternal={deps.openExternal}>1. Download Ollama 0.20.3</ManualLink>,
  };
  const body = BODIES[state](parts);

  return (
    <Dialog label="Local AI setup" onClose={escape} className="firstrun setup" data-setup={state}>
      {warning && <p className="warning">{warning}</p>}
      {body}
    </Dialog>
  );
}

type Setup = ReturnType<typeof useSetup>;

// What the states' bodies draw from: the set-up's own values and actions, and the lines and
// buttons several of them show.
interface Parts extends Pick<Setup, "busy" | "status" | "percent" | "repair" | "download" | "cancel"> {
  skip: (text: string) => ReactNode;
  again: ReactNode;
  repairOutput: ReactNode;
  errorLine: ReactNode;
  manual: ReactNode;
  releaseLink: ReactNode;
}

// A server that crashes loading models: the one-click repair, or the manual steps.
function crashingBody({ busy, repair, skip, again, repairOutput, releaseLink }: Parts): ReactNode {
  return (
    <>
      <h2>Ollama needs a quick fix</h2>
      <p>Your version of Ollama is crashing when loading AI models. One click fixes it — Quor will download and install the correct version automatically.</p>
      <button className="primary" disabled={busy} onClick={() => void repair()}>
        {busy ? "Fixing..." : "Fix Ollama (one click)"}
      </button>
      {repairOutput}
      <div className="manual">
        <p>Or fix manually:</p>
        <p>{releaseLink}</p>
        <p>2. Unzip and move to Applications (replaces current version)</p>
        <p>3. Click "Check again" below</p>
      </div>
      {again}
      {skip("Skip — I'll use Cloud mode for now")}
    </>
  );
}

// A server too old for the models: the one-click install of the right version.
function outdatedBody({ busy, repair, skip, again, repairOutput, manual }: Parts): ReactNode {
  return (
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
}

// No server yet: the one-click install.
function notInstalledBody({ busy, repair, skip, again, repairOutput, errorLine, manual }: Parts): ReactNode {
  return (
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
}

// A server without the model: its download.
function noModelBody({ download, skip, errorLine }: Parts): ReactNode {
  return (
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
}

// The model's download under way, with its progress.
function pullingBody({ status, percent, cancel }: Parts): ReactNode {
  return (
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
}

// Each state's body, drawn by a call, so the dialog's content is the same tree it always was.
const BODIES: Record<Exclude<SetupState, "ready" | "checking">, (parts: Parts) => ReactNode> = {
  crashing: crashingBody,
  outdated: outdatedBody,
  not_installed: notInstalledBody,
  installed_no_model: noModelBody,
  pulling: pullingBody,
};
