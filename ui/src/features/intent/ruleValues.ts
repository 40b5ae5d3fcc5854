// The shapes the rules' commands answer in, read into the lines an answer shows.
import { asJson, asText, field } from "../../lib/values";

export const list = (value: unknown): unknown[] => {
  const parsed = asJson(value);
  return Array.isArray(parsed) ? parsed : [];
};

export interface MessageRow {
  date: string;
  who: string;
  text: string;
}

export function messageRows(value: unknown): MessageRow[] {
  return list(value).map((m) => ({
    date: asText(field(m, "date")),
    who: field(m, "is_from_me") === true ? "You" : asText(field(m, "sender")),
    text: asText(field(m, "text")),
  }));
}

export const withDates = (rows: MessageRow[]) => rows.map((m) => `[${m.date}] ${m.who}: ${m.text}`).join("\n");
export const withoutDates = (rows: MessageRow[]) => rows.map((m) => `${m.who}: ${m.text}`).join("\n");

// The outcome of several commands run together: the value, or nothing for a failure.
export async function settled<T>(run: Promise<T>): Promise<{ ok: true; value: T } | { ok: false }> {
  try {
    return { ok: true, value: await run };
  } catch {
    return { ok: false };
  }
}
