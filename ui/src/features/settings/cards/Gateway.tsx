// The local gateway: the Overview's status row (port 18790 only) and the System section's card
// (the whole port range, the token, a restart).
import { useCallback, useEffect, useState } from "react";
import { useTimers } from "../../../lib/useTimers";
import type { SettingsApi } from "../api";
import { browserSocket, findGateway, probePort, type SocketFactory } from "../gateway";

type GatewayState = "checking" | "online" | "offline";

export function GatewayRow({ socket = browserSocket }: { socket?: SocketFactory }) {
  const [state, setState] = useState<GatewayState>("checking");
  useEffect(() => {
    let live = true;
    void probePort(18790, 3000, socket).then((open) => live && setState(open ? "online" : "offline"));
    return () => {
      live = false;
    };
  }, [socket]);
  return (
    <div className="row health" data-health="gateway">
      <div>
        <span>Gateway</span>
        <p className="muted">ws://localhost:18790</p>
      </div>
      <span className={"state " + state}>{state === "online" ? "Running" : state === "checking" ? "…" : "Offline"}</span>
    </div>
  );
}

export function LocalGatewayCard({ api, socket = browserSocket }: { api: Pick<SettingsApi, "gatewayToken" | "restartGateway">; socket?: SocketFactory }) {
  const [state, setState] = useState<GatewayState>("checking");
  const [token, setToken] = useState<string | null>(null);
  const [restarting, setRestarting] = useState(false);
  const later = useTimers();

  const check = useCallback(async () => {
    setState("checking");
    const port = await findGateway(2000, socket);
    setState(port === null ? "offline" : "online");
    try {
      const text = await api.gatewayToken();
      if (typeof text === "string") setToken(text);
    } catch {
      // no token to show
    }
  }, [socket, api]);

  useEffect(() => {
    void check();
  }, [check]);

  const restart = async () => {
    setRestarting(true);
    try {
      await api.restartGateway();
      later(() => {
        setRestarting(false);
        void check();
      }, 2000);
    } catch (error) {
      console.error("[Quor] Gateway restart failed:", error);
      setRestarting(false);
    }
  };

  return (
    <div className="card gateway">
      <h4>Local Gateway</h4>
      <p className="muted">Always-on access on localhost:18790</p>
      <p className={"state " + state}>{state === "online" ? "Running" : state === "offline" ? "Not running" : "Checking..."}</p>
      {state === "online" && token && <code>{token.slice(0, 8)}...</code>}
      {state === "offline" && (
        <div className="add-row">
          <button onClick={() => void restart()} disabled={restarting}>
            {restarting ? "Restarting..." : "Restart Gateway"}
          </button>
          <button onClick={() => void check()}>Refresh</button>
        </div>
      )}
    </div>
  );
}
