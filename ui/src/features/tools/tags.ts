// The self-closing tool tags models write into their replies: finding them, reading their
// attributes, and taking them out of what the user sees.
import { isToolName, resolveName, takesArgument } from "./registry";

export interface ToolCall {
  name: string;
  originalName: string;
  args: Record<string, string>;
  raw: string;
  source: "xml" | "native";
}

export interface ParseIssue {
  type: "malformed" | "unknown";
  raw: string;
  reason: string;
}

interface Span {
  text: string;
  source: string;
  start: number;
  end: number;
}

const OPEN = "<tool";
const RAW_LIMIT = 200;

function scan(reply: string): { spans: Span[]; issues: (ParseIssue & { at: number })[] } {
  const spans: Span[] = [];
  const issues: (ParseIssue & { at: number })[] = [];
  let position = 0;
  for (;;) {
    const start = reply.indexOf(OPEN, position);
    if (start < 0) break;
    const after = start + OPEN.length;
    // "<tools", "<tool/>" and the like are words, not tags.
    if (after < reply.length && !/\s/.test(reply[after])) {
      position = after;
      continue;
    }
    let quoted = false;
    let escaped = false;
    let ended = false;
    for (let i = after; i < reply.length; i++) {
      const ch = reply[i];
      if (quoted) {
        if (escaped) escaped = false;
        else if (ch === "\\") escaped = true;
        else if (ch === '"') quoted = false;
        continue;
      }
      if (ch === '"') {
        quoted = true;
        continue;
      }
      if (ch === "/" && reply[i + 1] === ">") {
        spans.push({ text: reply.slice(start, i + 2), source: reply.slice(after, i), start, end: i + 2 });
        position = i + 2;
        ended = true;
        break;
      }
      if (ch === ">") {
        issues.push({ at: start, type: "malformed", raw: reply.slice(start, i + 1).slice(0, RAW_LIMIT), reason: "Tool tag must be self-closing" });
        position = i + 1;
        ended = true;
        break;
      }
    }
    if (!ended) {
      issues.push({ at: start, type: "malformed", raw: reply.slice(start, start + RAW_LIMIT), reason: "Unterminated tool tag" });
      position = start + OPEN.length;
    }
  }
  return { spans, issues };
}

type Attributes = { ok: true; name: string | null; args: Record<string, string> } | { ok: false; reason: string };

// The tag names its tool in `name`, which is also the one argument of open_app and kill_app: for
// a tool that takes a `name` argument, the first `name` is the tool and a later one the argument
// (the last of them, as for any repeated attribute). Otherwise a repeated attribute keeps its last
// value, `name` included.
function toolAndArgs(names: string[], args: Record<string, string>): { name: string | null; args: Record<string, string> } {
  if (names.length === 0) return { name: null, args };
  const [first, ...rest] = names;
  if (rest.length > 0 && isToolName(first) && takesArgument(first, "name")) return { name: first, args: { ...args, name: rest[rest.length - 1] } };
  return { name: names[names.length - 1], args };
}

function attributes(source: string): Attributes {
  const args: Record<string, string> = {};
  const names: string[] = [];
  let i = 0;
  const skip = () => {
    while (i < source.length && /\s/.test(source[i])) i++;
  };
  for (;;) {
    skip();
    if (i >= source.length) break;
    const nameStart = i;
    while (i < source.length && /[A-Za-z0-9_:-]/.test(source[i])) i++;
    const key = source.slice(nameStart, i);
    if (!key) return { ok: false, reason: "Invalid attribute name" };
    skip();
    if (source[i] !== "=") return { ok: false, reason: `Missing "=" after ${key}` };
    i++;
    skip();
    if (source[i] !== '"') return { ok: false, reason: `Attribute ${key} must use double quotes` };
    i++;
    let value = "";
    let closed = false;
    while (i < source.length) {
      const ch = source[i];
      if (ch === "\\" && i + 1 < source.length) {
        value += source[i + 1];
        i += 2;
        continue;
      }
      if (ch === '"') {
        closed = true;
        i++;
        break;
      }
      value += ch;
      i++;
    }
    if (!closed) return { ok: false, reason: `Attribute ${key} is missing a closing quote` };
    if (key === "name") names.push(value);
    else args[key] = value;
  }
  return { ok: true, ...toolAndArgs(names, args) };
}

export function parseTags(reply: string): { calls: ToolCall[]; issues: ParseIssue[] } {
  const { spans, issues: scanIssues } = scan(reply);
  // Scanner issues and attribute issues keep the order of their tags in the text.
  const issues = scanIssues.map(({ at, ...issue }) => ({ at, issue }));
  const ordered: ({ at: number; call: ToolCall } | { at: number; issue: ParseIssue })[] = [];
  for (const span of spans) {
    const read = attributes(span.source);
    if (!read.ok) {
      ordered.push({ at: span.start, issue: { type: "malformed", raw: span.text, reason: read.reason } });
      continue;
    }
    if (read.name === null) {
      ordered.push({ at: span.start, issue: { type: "malformed", raw: span.text, reason: "Tool tag is missing a name attribute" } });
      continue;
    }
    if (!isToolName(read.name)) {
      ordered.push({ at: span.start, issue: { type: "unknown", raw: span.text, reason: "Unknown tool: " + read.name } });
      continue;
    }
    ordered.push({ at: span.start, call: { name: resolveName(read.name), originalName: read.name, args: read.args, raw: span.text, source: "xml" } });
  }
  ordered.push(...issues);
  ordered.sort((a, b) => a.at - b.at);
  return {
    calls: ordered.flatMap((o) => ("call" in o ? [o.call] : [])),
    issues: ordered.flatMap((o) => ("issue" in o ? [o.issue] : [])),
  };
}

// Every delimited tag goes, whatever it names; a malformed one that the scanner could not close
// stays, as the user may need to see it.
export function stripTags(reply: string): string {
  const { spans } = scan(reply);
  let out = "";
  let position = 0;
  for (const span of spans) {
    out += reply.slice(position, span.start);
    position = span.end;
  }
  out += reply.slice(position);
  return out.trim();
}

export function joinTexts(first: string, second: string): string {
  const a = first.trim();
  const b = second.trim();
  if (a && b) return a + "\n\n" + b;
  return a || b;
}

export function followUpText(formatted: string): string {
  return "Tool results:\n" + formatted + "\n\nBased on these results, continue your response to the user.";
}

export function resultAppendix(text: string, formatted: string): string {
  return joinTexts(text, "Tool results:\n" + formatted).trim();
}

export function tokenEstimate(text: string): number {
  return Math.ceil(text.length / 4);
}
