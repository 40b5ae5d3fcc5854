// The "Remote Access" card: pairs this Mac with the user's account through the six-digit code of
// the maker's web client, and switches the relay client on and off. Nothing is kept between
// openings: the relay state is read anew each time.
import { useEffect, useState } from "react";
import type { ServiceClient } from "../../../lib/serviceClient";
import {
  accessToken,
  codeDigits,
  configureRelay,
  confirmPairing,
  deviceName,
  pendingRequest,
  relayFingerprint,
  relayStatus,
  webClient,
  website,
  type RelayApi,
} from "./pairing";
import { Switch } from "../controls";

type PairStatus = "idle" | "confirming" | "success" | "error";

export const PENDING_POLL_MS = 5000;

export function RemoteAccessCard({ service, api }: { service: ServiceClient; api: RelayApi & { inWindow(): boolean } }) {
  const [isDesktop] = useState(() => api.inWindow());
  const [enabled, setEnabled] = useState(false);
  const [connected, setConnected] = useState(false);
  const [deviceId, setDeviceId] = useState<string | null>(null);
  const [fingerprint, setFingerprint] = useState<string | null>(null);
  const [code, setCode] = useState("");
  const [pairStatus, setPairStatus] = useState<PairStatus>("idle");
  const [errorText, setErrorText] = useState<string | null>(null);
  const [hasPending, setHasPending] = useState(false);

  useEffect(() => {
    if (!isDesktop) return;
    let live = true;
    void (async () => {
      try {
        const status = await relayStatus(api);
        // eslint-disable-next-line @typescript-eslint/no-unnecessary-condition -- the card may have closed meanwhile
        if (!live) return;
        setEnabled(status.enabled);
        setConnected(status.connected);
        setDeviceId(status.deviceId);
        const print = await relayFingerprint(api);
        // eslint-disable-next-line @typescript-eslint/no-unnecessary-condition -- the card may have closed meanwhile
        if (live) setFingerprint(print);
      } catch {
        // the card shows the relay as off
      }
    })();
    const poll = async () => {
      const pending = await pendingRequest(service);
      if (live && pending !== null) setHasPending(pending);
    };
    void poll();
    const timer = setInterval(() => void poll(), PENDING_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [isDesktop, service, api]);

  if (!isDesktop) {
    return (
      <div className="card remote">
        <p>Remote Access is only available in the desktop app.</p>
        <p className="muted">Download Quor for Mac or Windows to enable this.</p>
      </div>
    );
  }

  const client = webClient(service.base);
  const type = (text: string) => {
    setCode(codeDigits(text));
    setPairStatus("idle");
    setErrorText(null);
  };

  const pair = async () => {
    const digits = code.trim();
    if (digits.length !== 6) {
      setErrorText("Enter the 6-digit code from " + client);
      return;
    }
    setPairStatus("confirming");
    setErrorText(null);
    const outcome = await confirmPairing(service, digits, fingerprint, await deviceName(api));
    if (!outcome.ok) {
      setPairStatus("error");
      setErrorText(outcome.error);
      return;
    }
    setDeviceId(outcome.deviceId || null);
    setPairStatus("success");
    setCode("");
    try {
      // read after the confirmation: a token the confirmation had to renew is the one that works
      await configureRelay(api, { jwt: await accessToken(service), enabled: true, ...(outcome.deviceId ? { deviceId: outcome.deviceId } : {}) });
      setEnabled(true);
    } catch {
      // paired all the same; the switch keeps what it showed
    }
  };

  const toggle = async () => {
    const next = !enabled;
    try {
      await configureRelay(api, { jwt: await accessToken(service), enabled: next, ...(deviceId ? { deviceId } : {}) });
      setEnabled(next);
    } catch {
      // The relay keeps what it holds: show that, not the choice that failed.
      try {
        const status = await relayStatus(api);
        setEnabled(status.enabled);
      } catch {
        // unreadable: the switch stays as it was
      }
    }
  };

  const subtitle = connected ? "Connected to relay server" : enabled ? "Connecting..." : "Disabled — enable to access this Mac remotely";
  return (
    <div className="card remote">
      <div className="card-head">
        <span className={"status-icon" + (connected ? " lit" : "")} aria-hidden="true">
          ●
        </span>
        <div>
          <h4>Remote Access</h4>
          <p className="muted">{subtitle}</p>
        </div>
        <Switch label="Remote Access" on={enabled} onChange={() => void toggle()} />
      </div>
      {fingerprint && (
        <div className="row">
          <span>Device fingerprint</span>
          <code>{fingerprint.slice(0, 12)}...</code>
        </div>
      )}
      <h5>Pair with {website(service.base)}</h5>
      {pairStatus !== "success" &&
        (hasPending ? (
          <div className="notice pending" role="status">
            <strong>Pairing request detected!</strong>
            <p>{"Enter the 6-digit code from " + client + " below."}</p>
          </div>
        ) : (
          <p className="muted">{"Go to " + client + ', click "Pair a new Mac", and enter the 6-digit code below.'}</p>
        ))}
      <div className="pair">
        <input
          className="code"
          aria-label="Pairing code"
          placeholder="000000"
          maxLength={6}
          inputMode="numeric"
          value={code}
          onChange={(e) => type(e.target.value)}
          onPaste={(e) => {
            // The field's length limit would cut a pasted "12-34-56" before its dashes are gone.
            e.preventDefault();
            const field = e.currentTarget;
            const start = field.selectionStart ?? code.length;
            const end = field.selectionEnd ?? code.length;
            type(code.slice(0, start) + e.clipboardData.getData("text") + code.slice(end));
          }}
        />
        <button disabled={code.length !== 6 || pairStatus === "confirming"} onClick={() => void pair()}>
          {pairStatus === "confirming" ? <span className="spinner" aria-label="Pairing" /> : "Pair"}
        </button>
      </div>
      {pairStatus === "success" && <p className="success">Paired successfully! Remote access is now active.</p>}
      {errorText && (
        <p className="error" role="alert">
          <span aria-hidden="true">⚠ </span>
          {errorText}
        </p>
      )}
    </div>
  );
}
