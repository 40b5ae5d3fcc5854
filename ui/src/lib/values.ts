// Readers for values no declaration types: the commands that answer free JSON, the maker's
// service's bodies and what the model writes. A typed answer is read by its fields instead.
// The readers: a text to show, JSON that may arrive as JSON text, and one field of a record.

// The value as the text to show: texts as they are, nothing as "", anything else as its JSON.
export function asText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value === undefined || value === null) return "";
  return JSON.stringify(value);
}

// Some commands answer JSON text, others JSON: both read the same. A text that is not JSON stays
// the text.
export function asJson(value: unknown): unknown {
  if (typeof value !== "string") return value;
  try {
    return JSON.parse(value);
  } catch {
    // not JSON: the text itself is the value
    return value;
  }
}

// The records of a list answered as JSON or JSON text: nothing that is not a list, and no entry
// that is not an object.
export function asRecords(value: unknown): Record<string, unknown>[] {
  const list = asJson(value);
  return Array.isArray(list) ? list.filter((row): row is Record<string, unknown> => !!row && typeof row === "object") : [];
}

// One field of a record; undefined for anything that is not a record (lists included).
export const field = (value: unknown, key: string): unknown =>
  value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>)[key] : undefined;
