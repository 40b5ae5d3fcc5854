// The permissions screen: checks the four privacy permissions and opens the matching System
// Settings panes. When all are granted it passes at once without showing anything.
import { useCallback, useEffect, useRef, useState } from "react";
import { Dialog } from "../../lib/Dialog";
import { Splash } from "../../lib/Splash";
import { useTimers } from "../../lib/useTimers";
import type { FirstRunApi } from "./api";
import { allGranted, footerButtons, missingRequired, NONE_GRANTED, PERMISSIONS, readStatus, shownReason, type PermissionKey, type PermissionStatus } from "./permissions";
import "./firstrun.css";

// `cover`: while the check runs, the splash stands where the screen will be, so the chat behind is
// not shown for a moment before it (at start-up, and after the tour).
export function PermissionsScreen({
  onComplete,
  reason,
  cover = false,
  api,
}: {
  onComplete: () => void;
  reason?: string | null;
  cover?: boolean;
  api: Pick<FirstRunApi, "checkPermissions" | "openPermissionSettings">;
}) {
  const [status, setStatus] = useState<PermissionStatus | null>(null);
  const onCompleteRef = useRef(onComplete);
  onCompleteRef.current = onComplete;
  const later = useTimers();

  const check = useCallback(async () => {
    setStatus(null);
    let next: PermissionStatus;
    try {
      next = readStatus(await api.checkPermissions());
    } catch {
      // No answer is shown as nothing granted, so every grant button stays offered.
      next = NONE_GRANTED;
    }
    setStatus(next);
    if (allGranted(next)) onCompleteRef.current();
  }, [api]);

  // One check per opening, also when the effect runs again on the same screen (strict mode).
  const opened = useRef(false);
  useEffect(() => {
    if (opened.current) return;
    opened.current = true;
    void check();
  }, [check]);

  const open = (key: PermissionKey) => {
    api.openPermissionSettings(key).catch((error) => console.error("[Quor] Opening privacy settings failed:", error));
  };

  const allowMicrophone = async () => {
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      for (const track of stream.getTracks()) track.stop();
      later(() => void check(), 500);
    } catch {
      // A refused or unavailable microphone is granted in System Settings instead.
      open("microphone");
    }
  };

  // Hidden while a check runs, and when nothing is missing.
  if (!status)
    return cover ? (
      <div className="firstrun firstrun-cover" data-permissions="checking">
        <Splash />
      </div>
    ) : null;
  if (allGranted(status)) return null;
  const buttons = footerButtons(status);
  const missing = missingRequired(status);

  return (
    <Dialog label="Permissions" onClose={() => onCompleteRef.current()} className="firstrun permissions">
      <h2>{reason ? "Missing permissions" : "Set up Quor"}</h2>
      {reason && <p className="reason">{shownReason(reason, status)}</p>}
      <p>
        Quor runs its models locally on your Mac. To read your messages, see your screen, and control apps on your behalf, macOS requires you to grant
        these permissions. What they give Quor leaves this machine only in Cloud mode.
      </p>
      <p className="hint">Click each "Open Settings" button, find Quor in the list, and toggle it on. Then come back here and click "Recheck".</p>
      <ul className="permission-rows">
        {PERMISSIONS.map((p) => {
          const granted = status[p.key];
          return (
            <li key={p.key} data-permission={p.key} data-granted={granted ? "yes" : "no"}>
              <span className="mark" aria-label={granted ? "Granted" : "Missing"}>
                {granted ? "✓" : "✗"}
              </span>
              <span className="name">{p.name}</span>
              {p.required && !granted && <span className="badge">Required</span>}
              <span className="why">{p.reason}</span>
              {!granted &&
                (p.key === "microphone" ? (
                  <button onClick={() => void allowMicrophone()}>Allow</button>
                ) : (
                  <button onClick={() => open(p.key)}>Open Settings</button>
                ))}
            </li>
          );
        })}
      </ul>
      {missing > 0 && (
        <p className="notice">Quor cannot read messages, observe your screen, or control apps without these permissions. Please grant the required ones above.</p>
      )}
      <div className="actions">
        <button onClick={() => void check()}>Recheck</button>
        <button className="link" onClick={() => onCompleteRef.current()}>
          {buttons.dismiss}
        </button>
        <button className="primary" disabled={!buttons.mainEnabled} onClick={() => onCompleteRef.current()}>
          {buttons.main}
        </button>
      </div>
    </Dialog>
  );
}
