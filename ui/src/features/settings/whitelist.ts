// The whitelist edits of the advanced iMessage card and the Contacts import's parsing.

// The list with `entry` appended; unchanged for an entry of blanks only or one already listed.
export function withEntry(list: readonly string[], entry: string): string[] {
  const text = entry.trim();
  if (!text || list.includes(text)) return [...list];
  return [...list, text];
}

// Every entry of `list`, then every new phone, first occurrence kept.
export function union(list: readonly string[], phones: readonly string[]): string[] {
  const out: string[] = [];
  for (const item of [...list, ...phones]) if (!out.includes(item)) out.push(item);
  return out;
}

export interface ContactCandidate {
  name: string;
  phone: string;
}

// One "name|phone" line per person; a phone of 3 characters or fewer is no phone.
export function parseContacts(output: string): ContactCandidate[] {
  const candidates: ContactCandidate[] = [];
  for (const line of output.split(/\r?\n/)) {
    const bar = line.indexOf("|");
    if (bar < 0) continue;
    const name = line.slice(0, bar).trim();
    const phone = line.slice(bar + 1).trim();
    if (phone.length <= 3) continue;
    candidates.push({ name: name || "Unknown", phone });
  }
  return candidates;
}

// Every person with a phone number, one line each; people without one are left out.
export const CONTACTS_SCRIPT = `tell application "Contacts"
  set output to ""
  repeat with p in every person
    if (count of phones of p) > 0 then
      set personName to ""
      try
        set personName to (name of p) as text
      end try
      set output to output & personName & "|" & ((value of first phone of p) as text) & linefeed
    end if
  end repeat
  return output
end tell`;

export function whitelistLine(count: number): string {
  if (count === 0) return "Empty = replies to no one. Add contacts to allow replies.";
  return `${count} ${count === 1 ? "contact" : "contacts"} whitelisted`;
}

// A heartbeat schedule id in words: every_15m reads "Every 15 min", daily_morning "Daily morning".
export function scheduleWords(schedule: string): string {
  return schedule
    .replace(/^every_/, "Every ")
    .replace(/^daily_/, "Daily ")
    .replace(/(\d+)m$/, "$1 min")
    .replace(/(\d+)h$/, "$1 hour");
}
