// The events of a server-sent event body as the format defines them, however the bytes are cut.
import { describe, expect, it } from "vitest";
import { sseEvents, type SseEvent } from "../../src/lib/sse";

// A body of these pieces of bytes.
function body(pieces: (string | Uint8Array)[]): ReadableStream<Uint8Array> {
  const encoder = new TextEncoder();
  return new ReadableStream({
    start(controller) {
      for (const piece of pieces) controller.enqueue(typeof piece === "string" ? encoder.encode(piece) : piece);
      controller.close();
    },
  });
}

async function events(stream: ReadableStream<Uint8Array>, signal?: AbortSignal, max?: number): Promise<Pick<SseEvent, "event" | "data">[]> {
  const seen: Pick<SseEvent, "event" | "data">[] = [];
  for await (const { event, data } of sseEvents(stream, signal, max)) seen.push({ event, data });
  return seen;
}

describe("server-sent events", () => {
  it.each([
    { name: "LF line ends", pieces: ["event: ping\ndata: {}\n\n"], want: [{ event: "ping", data: "{}" }] },
    { name: "CRLF line ends", pieces: ["event: ping\r\ndata: {}\r\n\r\n"], want: [{ event: "ping", data: "{}" }] },
    { name: "CR line ends", pieces: ["event: ping\rdata: {}\r\r"], want: [{ event: "ping", data: "{}" }] },
    { name: "data over several lines joined by line feeds", pieces: ["data: one\ndata: two\n\n"], want: [{ event: undefined, data: "one\ntwo" }] },
    { name: "no blank after the colon", pieces: ["data:x\n\n"], want: [{ event: undefined, data: "x" }] },
    { name: "comments between and inside events", pieces: [": keep-alive\n\nevent: a\n: note\ndata: 1\n\n"], want: [{ event: "a", data: "1" }] },
    { name: "a CRLF cut between its two bytes", pieces: ["data: 1\r", "\n\r", "\ndata: 2\r\n\r\n"], want: [{ event: undefined, data: "1" }, { event: undefined, data: "2" }] },
    { name: "an event cut anywhere", pieces: ["eve", "nt: message_st", "op\nda", "ta: {\"type\":", "\"message_stop\"}\n", "\n"], want: [{ event: "message_stop", data: '{"type":"message_stop"}' }] },
    { name: "a character cut between its bytes", pieces: [new Uint8Array([0x64, 0x61, 0x74, 0x61, 0x3a, 0x20, 0xe2, 0x82]), new Uint8Array([0xac, 0x0a, 0x0a])], want: [{ event: undefined, data: "€" }] },
    { name: "a last event the body ends before its blank line", pieces: ["data: whole\n\ndata: half\n"], want: [{ event: undefined, data: "whole" }] },
    { name: "unknown fields and an id", pieces: ["id: 7\nretry: 10\nfoo: bar\ndata: d\n\n"], want: [{ event: undefined, data: "d" }] },
  ])("$name", async ({ pieces, want }) => {
    expect(await events(body(pieces))).toEqual(want);
  });

  it("gives each event as soon as its blank line is read, before the body ends", async () => {
    let more!: (text: string | null) => void;
    const stream = new ReadableStream<Uint8Array>({
      start(controller) {
        controller.enqueue(new TextEncoder().encode("data: first\n\n"));
        more = (text) => (text === null ? controller.close() : controller.enqueue(new TextEncoder().encode(text)));
      },
    });
    const reader = sseEvents(stream)[Symbol.asyncIterator]();
    expect((await reader.next()).value?.data).toBe("first");
    more("data: second\n\n");
    expect((await reader.next()).value?.data).toBe("second");
    more(null);
    expect((await reader.next()).done).toBe(true);
  });

  it("a body that fails mid-way fails with its own error, after the events that came", async () => {
    // The failure comes at the read after the first piece, as a lost connection does.
    let pulls = 0;
    const stream = new ReadableStream<Uint8Array>({
      pull(controller) {
        if (pulls++ === 0) controller.enqueue(new TextEncoder().encode("data: a\n\ndata: b"));
        else controller.error(new TypeError("network error"));
      },
    });
    const seen: string[] = [];
    const failure = await (async () => {
      for await (const { data } of sseEvents(stream)) seen.push(data);
    })().catch((e: unknown) => e);
    expect(seen).toEqual(["a"]);
    expect(failure).toEqual(new TypeError("network error"));
  });

  it("an event longer than the bound ends the reading", async () => {
    await expect(events(body(["data: " + "x".repeat(100), "y".repeat(100)]), undefined, 64)).rejects.toThrow("An event of the stream is longer than 64 characters");
  });

  it("a cancelled signal ends the reading with its reason and cancels the body", async () => {
    let cancelled = false;
    const stream = new ReadableStream<Uint8Array>({
      start(controller) {
        controller.enqueue(new TextEncoder().encode("data: one\n\n"));
      },
      cancel() {
        cancelled = true;
      },
    });
    const controller = new AbortController();
    const reader = sseEvents(stream, controller.signal)[Symbol.asyncIterator]();
    expect((await reader.next()).value?.data).toBe("one");
    const next = reader.next();
    controller.abort(new DOMException("Stopped", "AbortError"));
    await expect(next).rejects.toThrow("Stopped");
    expect(cancelled).toBe(true);
  });
});
