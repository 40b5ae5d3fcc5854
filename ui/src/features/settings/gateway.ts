// Whether the local gateway answers: a WebSocket that opens in time counts, and is closed at once.
export type SocketFactory = (url: string) => Pick<WebSocket, "close" | "addEventListener">;

// The page opens real sockets; a test hands its cards a fake.
export const browserSocket: SocketFactory = (url) => new WebSocket(url);

export function probePort(port: number, ms: number, makeSocket: SocketFactory = browserSocket): Promise<boolean> {
  return new Promise((resolve) => {
    let socket: ReturnType<SocketFactory>;
    try {
      socket = makeSocket(`ws://localhost:${port}`);
    } catch {
      // a socket that cannot even be made is a port that does not answer
      resolve(false);
      return;
    }
    let settled = false;
    const finish = (open: boolean) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      try {
        socket.close();
      } catch {
        // already closed
      }
      resolve(open);
    };
    const timer = setTimeout(() => finish(false), ms);
    socket.addEventListener("open", () => finish(true));
    socket.addEventListener("error", () => finish(false));
    socket.addEventListener("close", () => finish(false));
  });
}

export const GATEWAY_PORTS = [18790, 18791, 18792, 18793] as const;

// The first port of the range that answers, or null.
export async function findGateway(ms = 2000, makeSocket: SocketFactory = browserSocket): Promise<number | null> {
  for (const port of GATEWAY_PORTS) if (await probePort(port, ms, makeSocket)) return port;
  return null;
}
