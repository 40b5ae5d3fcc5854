// The text of a failure as the user or the model should read it: the bridge rejects with the
// command's error text (a string), page code throws Errors.
export function errorText(error: unknown, fallback = "Unknown error"): string {
  if (typeof error === "string") return error || fallback;
  if (error instanceof Error) return error.message || fallback;
  if (error && typeof error === "object" && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === "string" && message) return message;
  }
  return fallback;
}

// A streamed answer, local or cloud, that began and then failed: the server's `error` line
// ("error"), an end without the closing line or a connection lost mid-answer ("ended"), or no new
// line within the idle time ("idle"). What streamed before it is the caller's to keep, marked as
// cut.
export class StreamCutError extends Error {
  constructor(
    readonly kind: "error" | "ended" | "idle",
    message: string,
  ) {
    super(message);
    this.name = "StreamCutError";
  }
}
