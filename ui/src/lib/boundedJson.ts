// JSON text from outside the page, read only when its nesting stays within a fixed depth: the
// depth is counted on the text itself, so nothing deep is ever built or walked.

export const MAX_JSON_DEPTH = 32;

// Whether the text's arrays and objects nest no deeper than `limit` (what strings hold is no
// nesting); the count stops once the limit is passed.
function nestingWithin(text: string, limit: number): boolean {
  let depth = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 0x5c /* \ */) i++;
      else if (c === 0x22 /* " */) inString = false;
    } else if (c === 0x22) inString = true;
    else if (c === 0x7b /* { */ || c === 0x5b /* [ */) {
      if (++depth > limit) return false;
    } else if (c === 0x7d /* } */ || c === 0x5d /* ] */) depth--;
  }
  return true;
}

// The value of the text, or undefined when it is not JSON or nests deeper than `limit`.
export function parseJsonWithin(text: string, limit = MAX_JSON_DEPTH): unknown {
  if (!nestingWithin(text, limit)) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    // not JSON: the caller reads it as nothing
    return undefined;
  }
}

// The same, when only an object will do.
export function parseJsonObject(text: string, limit = MAX_JSON_DEPTH): Record<string, unknown> | null {
  const value = parseJsonWithin(text, limit);
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}
