// The text of a failure as the user or the model should read it: the bridge rejects with the
// command's error text (a string), page code throws Errors.
export function errorText(error: unknown, fallback = "Unknown error"): string {
  if (typeof error === "string") return error || fallback;
  if (error instanceof Error) return error.message || fallback;
  if (error && typeof error === "object" && "message" in error) {
    const message = error.message;
    if (typeof message === "string" && message) return message;
  }
  return fallback;
}
