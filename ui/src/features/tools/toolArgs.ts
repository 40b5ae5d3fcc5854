// A tool's arguments as the model writes them (text only), and the forms the commands take.

export type ToolArgs = Record<string, string>;

// An argument the model may have left out.
export const given = (args: ToolArgs, key: string): string | undefined => args[key];

export interface Tool {
  name: string;
  description: string;
  args: string;
  handler: (args: ToolArgs) => Promise<string>;
}

// Whole numbers: absent, empty or unparsable is null, so the command's own default (or refusal)
// applies.
export function int(value: string | undefined): number | null {
  if (value === undefined || value.trim() === "") return null;
  const n = Number.parseInt(value, 10);
  return Number.isNaN(n) ? null : n;
}

export function decimal(value: string | undefined): number | null {
  if (value === undefined || value.trim() === "") return null;
  const n = Number.parseFloat(value);
  return Number.isNaN(n) ? null : n;
}

// A text placed inside an AppleScript string literal can never end it.
export function appleScriptString(text: string): string {
  return '"' + text.replace(/\\/g, "\\\\").replace(/"/g, '\\"') + '"';
}

export function required(args: ToolArgs, key: string): string {
  const value = given(args, key);
  if (value === undefined || value === "") throw new Error(`Missing required argument: ${key}`);
  return value;
}

