// An HTTP server for tests on 127.0.0.1 and a port of its own choosing. Reads each request whole
// (its body parsed as JSON where it is JSON), records it, and hands it to the subclass.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export interface RecordedRequest {
  method: string;
  path: string;
  headers: IncomingMessage["headers"];
  body: unknown;
  raw: string;
}

export abstract class LoopbackServer {
  readonly requests: RecordedRequest[] = [];
  port = 0;
  private server: Server;

  constructor() {
    this.server = createServer((req, res) => this.read(req, res));
  }

  async start(): Promise<this> {
    await new Promise<void>((resolve) => this.server.listen(0, "127.0.0.1", resolve));
    this.port = (this.server.address() as AddressInfo).port;
    return this;
  }

  get url(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  async stop(): Promise<void> {
    this.server.closeAllConnections();
    await new Promise<void>((resolve) => this.server.close(() => resolve()));
  }

  protected abstract answer(request: RecordedRequest, res: ServerResponse): void;

  private read(req: IncomingMessage, res: ServerResponse) {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => {
      const raw = Buffer.concat(chunks).toString("utf8");
      let body: unknown = null;
      try {
        body = raw ? JSON.parse(raw) : null;
      } catch {
        body = raw;
      }
      const request = { method: req.method ?? "GET", path: (req.url ?? "/").split("?")[0], headers: req.headers, body, raw };
      this.requests.push(request);
      this.answer(request, res);
    });
  }
}
