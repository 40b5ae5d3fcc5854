// The waits and bounds of the model client's requests: each follows the caller's own signal.

// Waits, and fails at once with the signal's reason when it is cancelled meanwhile.
export function sleep(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(signal.reason);
    const onAbort = () => {
      clearTimeout(timer);
      reject(signal!.reason);
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}

// A signal cancelled by the caller's signal or after `ms`, whichever comes first. The time-out's
// reason says "timeout" so callers that look for it in the message find it.
export function deadline(ms: number | null, outer?: AbortSignal): { signal: AbortSignal; done: () => void; cancel: () => void } {
  const controller = new AbortController();
  const onAbort = () => controller.abort(outer!.reason);
  if (outer?.aborted) controller.abort(outer.reason);
  else outer?.addEventListener("abort", onAbort, { once: true });
  const timer =
    ms === null ? undefined : setTimeout(() => controller.abort(new Error(`Request timeout after ${ms / 1000}s`)), ms);
  return {
    signal: controller.signal,
    cancel: () => controller.abort(new DOMException("The reader stopped", "AbortError")),
    done: () => {
      if (timer !== undefined) clearTimeout(timer);
      outer?.removeEventListener("abort", onAbort);
    },
  };
}

// A signal cancelled by the caller's signal, or once `ms` pass without a call of `touch`.
export function idleBound(ms: number, outer?: AbortSignal) {
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  let idle = false;
  const onAbort = () => controller.abort(outer!.reason);
  if (outer?.aborted) controller.abort(outer.reason);
  else outer?.addEventListener("abort", onAbort, { once: true });
  const touch = () => {
    clearTimeout(timer);
    if (controller.signal.aborted) return;
    timer = setTimeout(() => {
      idle = true;
      controller.abort(new Error(`Request timeout after ${ms / 1000}s without an answer`));
    }, ms);
  };
  touch();
  return {
    signal: controller.signal,
    touch,
    idled: () => idle,
    cancel: () => controller.abort(new DOMException("The reader stopped", "AbortError")),
    done: () => {
      clearTimeout(timer);
      outer?.removeEventListener("abort", onAbort);
    },
  };
}

export function isAbort(error: unknown, signal?: AbortSignal): boolean {
  return signal?.aborted === true || (error instanceof Error && error.name === "AbortError");
}
