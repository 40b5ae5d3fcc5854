// The model server as the model library's fetch calls see it: the list, deletes and pulls whose
// lines the test pushes one by one.
import { vi } from "vitest";

// A fetch that answers the model list and holds each pull open until the test ends it.
export function fakeModelServer(models: { name: string; size?: number; details?: unknown }[]) {
  const requests: { url: string; method: string; body: unknown }[] = [];
  const pulls: { name: string; push: (line: object) => void; end: () => void; aborted: () => boolean }[] = [];
  const fetch = vi.fn(async (url: string, init: RequestInit = {}) => {
    const body = init.body ? JSON.parse(String(init.body)) : undefined;
    requests.push({ url, method: init.method ?? "GET", body });
    if (url.endsWith("/api/tags")) return new Response(JSON.stringify({ models }), { status: 200 });
    if (url.endsWith("/api/delete")) {
      // As the server does: a name it does not have is refused, not taken as done.
      const at = models.findIndex((m) => m.name === body.name);
      if (at < 0) return new Response(JSON.stringify({ error: `model '${body.name}' not found` }), { status: 404 });
      models.splice(at, 1);
      return new Response("", { status: 200 });
    }
    if (url.endsWith("/api/pull")) {
      let control!: ReadableStreamDefaultController<Uint8Array>;
      const stream = new ReadableStream<Uint8Array>({ start: (c) => void (control = c) });
      const signal = init.signal;
      const pull = {
        name: body.name,
        push: (line: object) => control.enqueue(new TextEncoder().encode(JSON.stringify(line) + "\n")),
        end: () => control.close(),
        aborted: () => signal?.aborted === true,
      };
      signal?.addEventListener("abort", () => control.error(new DOMException("aborted", "AbortError")));
      pulls.push(pull);
      return new Response(stream, { status: 200 });
    }
    return new Response("", { status: 404 });
  });
  return { fetch, requests, pulls };
}
