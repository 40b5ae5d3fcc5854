// The shapes the rules' commands answer in, read into the lines an answer shows.
import type { CommandAnswers } from "../../lib/commandClient";

export interface MessageRow {
  date: string;
  who: string;
  text: string;
}

export function messageRows(messages: CommandAnswers["imessage_read"]): MessageRow[] {
  return messages.map((m) => ({ date: m.date, who: m.is_from_me ? "You" : m.sender, text: m.text }));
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
