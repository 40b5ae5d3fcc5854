// Expressions several rules share: phone numbers and the text of a message in a request.

// The first phone number in a text: "0" and 6 to 12 digits, "+" and 7 to 15 digits (at the start
// or after a blank), or ten digits grouped 3-3-4 with optional "-" or "." between the groups. A
// number glued to a letter, digit or underscore is part of a word, not a number.
const ZERO = String.raw`(?<!\w)0\d{6,12}(?!\w)`;
const PLUS = String.raw`(?<!\S)\+\d{7,15}(?!\w)`;
const GROUPED = String.raw`(?<!\w)\d{3}[-.]?\d{3}[-.]?\d{4}(?!\w)`;

const PHONE_A = new RegExp(`${ZERO}|${PLUS}|${GROUPED}`);
// The whitelist rules take only the first two forms.
const PHONE_B = new RegExp(`${ZERO}|${PLUS}`);

export function phoneA(text: string): string | null {
  return PHONE_A.exec(text)?.[0] ?? null;
}

export function phoneB(text: string): string | null {
  return PHONE_B.exec(text)?.[0] ?? null;
}

const IMESSAGE_TEXT =
  /(?:saying\s+(?:that\s+)?|that\s+says?\s+|(?:just\s+)?say\s+(?:that\s+)?|tell\s+(?:them|her|him)\s+|with\s+message\s+|:\s*)([\s\S]+)$/i;
const WHATSAPP_TEXT = /(?:saying\s+(?:that\s+)?|that\s+says?\s+|(?:just\s+)?say\s+(?:that\s+)?|:\s*)([\s\S]+)$/i;

const captured = (re: RegExp, text: string): string | null => {
  const found = re.exec(text)?.[1]?.trim();
  return found ? found : null;
};

export const imessageText = (text: string) => captured(IMESSAGE_TEXT, text);
export const whatsappText = (text: string) => captured(WHATSAPP_TEXT, text);

// Removes whole words or phrases, case-insensitively, and tidies the blanks left behind.
export function removeWords(text: string, words: string[]): string {
  const escaped = words.map((w) => w.replace(/[.*+?^${}()|[\]\\]/g, "\\$&").replace(/ /g, "\\s+"));
  return text
    .replace(new RegExp(`\\b(?:${escaped.join("|")})\\b`, "gi"), " ")
    .replace(/\s+/g, " ")
    .trim();
}

// A text inside an AppleScript string literal can never end it.
export function appleScriptString(text: string): string {
  return '"' + text.replace(/\\/g, "\\\\").replace(/"/g, '\\"') + '"';
}
