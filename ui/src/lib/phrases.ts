// The part of a message that the page's phrase tests read (the intent rules, the sub-agent team's
// keywords, the system prompt's dating test). Several of those patterns put `.*` between two
// words; when one fails, each place where its first word matches costs a scan to the end of the
// line, so a pasted file of one long line (minified JSON, a log) costs the square of its length
// and holds the page for seconds. A request is worded in the message's first lines: the tests
// read those, and what a chosen rule does still reads the whole message.
export const PHRASE_SCAN_CHARACTERS = 2000;

export function phraseScanText(message: string): string {
  return message.length > PHRASE_SCAN_CHARACTERS ? message.slice(0, PHRASE_SCAN_CHARACTERS) : message;
}
