// The text of anything thrown while drawing: an Error's message, else the value as text.
export const thrownMessage = (error: unknown): string => (error instanceof Error ? error.message : String(error ?? ""));
