// The model-server set-up screen's operations: the check, the first model's download with its
// progress and cancel, and the one-click repair that installs the release and checks again.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../../lib/errors";
import { pullPercent, type ModelClient } from "../../lib/ollama";
import { useTimers } from "../../lib/useTimers";
import type { FirstRunApi } from "./api";
import { afterFirstPull, FIRST_MODEL, installFailure, runSetupCheck, SECOND_MODEL, type SetupDeps, type SetupState } from "./setupCheck";

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// The check's requests and the download through the page's model client, the repair through the
// window's commands.
export function setupDeps(models: Pick<ModelClient, "request" | "pullModelStream">, api: Pick<FirstRunApi, "command" | "inWindow" | "openExternal">): SetupDeps {
  return {
    request: (path, init) => models.request(path, init),
    pull: (name, options) => models.pullModelStream(name, options),
    command: (...call) => api.command(...call),
    openExternal: (address) => api.openExternal(address),
    shell: () => api.inWindow(),
    sleep,
  };
}

export function useSetup(onReady: () => void, deps: SetupDeps) {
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
    const outcome = await deps.pull(FIRST_MODEL, {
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
          .request("/api/pull", {
            method: "POST",
            headers: { "Content-Type": "application/json" },
            body: JSON.stringify({ name: SECOND_MODEL, stream: false }),
          })
          // The screen is gone by then and the first model serves every chat: no one to tell.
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
      setOutput(answer);
      await new Promise<void>((resolve) => later(resolve, 2000));
      await check();
    } catch (failure) {
      setOutput(installFailure(errorText(failure)));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  // Escape skips, as the skip buttons do; not while a download runs.
  const escape = () => {
    if (state !== "pulling") ready();
  };

  return { state, warning, error, status, percent, busy, output, check, download, cancel, repair, skip: ready, escape };
}
