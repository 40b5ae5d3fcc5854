// Streamed model pulls against the fake inference server: progress from NDJSON lines however
// they are cut into chunks, an `error` line as a failure, and a cancel that aborts the request.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { FakeOllama, gate } from "../support/fake-ollama";
import { until } from "../support/fake-service";
import { pullPercent, type ModelClient } from "../../src/lib/ollama";
import { modelsAt } from "../support/page-env";

let server: FakeOllama;
let client: ModelClient;

beforeAll(async () => {
  server = await new FakeOllama().start();
});
afterAll(() => server.stop());
beforeEach(() => {
  client = modelsAt(server.url);
  server.requests.length = 0;
  server.abandoned.length = 0;
});

describe("pull progress", () => {
  it("reads a line split across chunks once it is whole, and skips blank and unreadable lines", async () => {
    const open = gate();
    server.script("/api/pull", {
      lines: ['{"status":"downloading","compl', 'eted":50,"total":200}\n', "\n", "not json\n", '{"status":"success"}\n'],
      gate: open.promise,
      gateAfter: 1,
    });
    const seen: unknown[] = [];
    const pulling = client.pullModelStream("gemma4:e4b", { onProgress: (...line) => seen.push(line) });
    await until(() => server.requestsTo("/api/pull").length === 1);
    // The first half is there; nothing is reported for it.
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(seen).toEqual([]);
    open.open();
    expect(await pulling).toEqual({ kind: "success" });
    expect(seen).toEqual([
      ["downloading", 50, 200],
      ["success", undefined, undefined],
    ]);
    expect(server.requestsTo("/api/pull")[0].body).toEqual({ name: "gemma4:e4b", stream: true });
  });

  it.each([
    [{ lines: [{ status: "pulling manifest" }, { error: "pull model manifest: file does not exist" }] }, { kind: "error", message: "pull model manifest: file does not exist" }],
    [{ lines: [{ status: "downloading", completed: 1, total: 2 }] }, { kind: "ended" }],
    [{ status: 500, body: "boom" }, { kind: "http", status: 500 }],
    [{ drop: true as const }, { kind: "network" }],
  ])("%o ends as %o", async (answer, outcome) => {
    server.script("/api/pull", answer);
    expect(await client.pullModelStream("m")).toMatchObject(outcome);
  });

  it("an error line after progress is a failure of the boolean pull as well, never a finished one", async () => {
    server.script("/api/pull", { lines: [{ status: "downloading", completed: 10, total: 100 }, { error: "max retries exceeded" }, { status: "success" }] });
    const seen: string[] = [];
    expect(await client.pullModel("m", (status) => seen.push(status))).toBe(false);
    expect(seen).toEqual(["downloading"]);
  });

  it("a cancel aborts the request itself", async () => {
    const never = gate();
    server.script("/api/pull", { lines: [{ status: "downloading", completed: 1, total: 4 }, { status: "success" }], gate: never.promise, gateAfter: 1 });
    const controller = new AbortController();
    const seen: unknown[] = [];
    const pulling = client.pullModelStream("m", { signal: controller.signal, onProgress: (...line) => seen.push(line) });
    await until(() => seen.length === 1);
    controller.abort();
    expect(await pulling).toEqual({ kind: "aborted" });
    await until(() => server.abandoned.includes("/api/pull"));
    never.open();
  });

  it.each([
    [50, 200, 25],
    [1, 3, 33],
    [undefined, 100, null],
    [5, undefined, null],
    [0, 0, null],
  ])("percent of %s / %s is %s", (completed, total, percent) => {
    expect(pullPercent(completed, total)).toBe(percent);
  });
});
