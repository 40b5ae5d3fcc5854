// The events of a server-sent event stream read from a response body, as the event-stream format
// defines them: `event:` and `data:` fields, data over several lines, comments, and any of the
// three line ends. The parsing is the well-kept parser's; this module feeds it the body.
import { createParser, type EventSourceMessage } from "eventsource-parser";

export type SseEvent = EventSourceMessage;

// One event, or a partial line, may not grow past this: a stream that never ends its event must
// not fill the page's memory.
export const MAX_EVENT_CHARS = 4 * 1024 * 1024;

function abortError(signal?: AbortSignal): unknown {
  return signal?.reason ?? new DOMException("Aborted", "AbortError");
}

// Each event as soon as its closing blank line is read. An event the body ends before its blank
// line is not one (the format drops it). A cancelled signal ends the reading at once with the
// signal's reason; a body that fails mid-way fails with its own error.
export async function* sseEvents(body: ReadableStream<Uint8Array>, signal?: AbortSignal, maxEventChars = MAX_EVENT_CHARS): AsyncGenerator<SseEvent> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  const ready: SseEvent[] = [];
  let overflow: Error | null = null;
  const parser = createParser({
    maxBufferSize: maxEventChars,
    onEvent: (event) => void ready.push(event),
    onError: (error) => {
      // Only an overflow ends the stream; a line that is no field is skipped, as the format says.
      if (error.type === "max-buffer-size-exceeded") overflow = new Error(`An event of the stream is longer than ${maxEventChars} characters`);
    },
  });
  // The stream may already be closed; the abort has done its part.
  const onAbort = () => void reader.cancel().catch(() => undefined);
  signal?.addEventListener("abort", onAbort, { once: true });
  try {
    for (;;) {
      if (signal?.aborted) throw abortError(signal);
      const { value, done } = await reader.read();
      if (signal?.aborted) throw abortError(signal);
      if (done) break;
      parser.feed(decoder.decode(value, { stream: true }));
      // eslint-disable-next-line @typescript-eslint/no-unnecessary-condition -- the parser's callback sets it during the feed
      if (overflow) throw overflow;
      while (ready.length > 0) yield ready.shift()!;
    }
    parser.feed(decoder.decode());
    while (ready.length > 0) yield ready.shift()!;
  } finally {
    signal?.removeEventListener("abort", onAbort);
    // A caller that stops reading early must not leave the request open; the stream may already be closed.
    await reader.cancel().catch(() => undefined);
  }
}
