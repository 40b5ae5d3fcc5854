// A value that reaches a shell line as one word, whatever it holds: single quotes keep every
// character literal, and a single quote inside ends the quoting, adds an escaped quote and
// reopens it (' becomes '\'').
export function shellQuote(value: string): string {
  return "'" + value.replace(/'/g, "'\\''") + "'";
}
