// The backend's shell and git commands for module tests: `tool_run_command` runs its line with
// `/bin/sh -c` and `tool_git_status` runs `git status --porcelain -b`, as the backend does, in a
// temp HOME with fake programs first on PATH. Their answers and error texts follow the backend's,
// and a line the backend's check refuses is refused here too, before anything runs.
import { execFile } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { FakeBridge } from "./fake-bridge.js";
import { waits } from "./waits";

// The backend's check of `tool_run_command`, as printed from it (shell-check.json): its patterns,
// the words it refuses as a command, its wording, and spellings it refuses.
export interface ShellCheck {
  patterns: string[];
  escalation: string[];
  refusalPrefix: string;
  refused: { line: string; refusal: string }[];
}
export const shellCheck = JSON.parse(readFileSync(new URL("./shell-check.json", import.meta.url), "utf8")) as ShellCheck;

// The body of one $'...' word part as the shell decodes it ($'\x72m' is rm), from just after its
// opening quote: the decoded text and the index of the closing quote. A NUL ends the text.
function ansiC(line: string, from: number): [string, number] {
  const simple: Record<string, string> = { a: "\x07", b: "\b", e: "\x1b", E: "\x1b", f: "\f", n: "\n", r: "\r", t: "\t", v: "\v" };
  let out = "";
  let ended = false;
  const put = (text: string) => {
    if (!ended) out += text;
  };
  let i = from;
  for (; i < line.length && line[i] !== "'"; i++) {
    if (line[i] !== "\\" || i + 1 >= line.length) {
      put(line[i]!);
      continue;
    }
    const e = line[++i]!;
    const digits = (re: RegExp, max: number, start: number) => {
      let j = start;
      while (j < line.length && j - start < max && re.test(line[j]!)) j++;
      const text = line.slice(start, j);
      i = j - 1;
      return text;
    };
    let code: number | undefined;
    if (e in simple) put(simple[e]!);
    else if (e === "c" && i + 1 < line.length) code = line.charCodeAt(++i) & 0x1f;
    else if (e === "x" || e === "u" || e === "U") {
      const hex = digits(/[0-9a-fA-F]/, e === "x" ? 2 : e === "u" ? 4 : 8, i + 1);
      if (hex) code = parseInt(hex, 16);
      else put("\\" + e);
    } else if (/[0-7]/.test(e)) code = parseInt(digits(/[0-7]/, 3, i), 8) & 0xff;
    else put(/[\\'"?]/.test(e) ? e : "\\" + e);
    if (code === 0) ended = true;
    else if (code !== undefined) put(String.fromCodePoint(code));
  }
  return [out, i];
}

// $'...' decoded and $"..." read as "...", where the shell reads them: outside other quotes.
function decodeDollarQuotes(line: string): string {
  let out = "";
  let state: "plain" | "single" | "double" = "plain";
  for (let i = 0; i < line.length; i++) {
    const c = line[i]!;
    const escape = c === "\\" && i + 1 < line.length;
    if (state === "single") {
      out += c;
      if (c === "'") state = "plain";
    } else if (state === "double") {
      out += escape ? c + line[++i] : c;
      if (!escape && c === '"') state = "plain";
    } else if (escape) out += c + line[++i];
    else if (c === "$" && line[i + 1] === "'") {
      const [text, end] = ansiC(line, i + 2);
      out += text;
      i = end;
    } else if (c === "$" && line[i + 1] === '"') {
      out += '"';
      state = "double";
      i++;
    } else {
      out += c;
      if (c === "'") state = "single";
      else if (c === '"') state = "double";
    }
  }
  return out;
}

// The line as the shell reads it, for matching: continued lines joined, $'...' decoded, $IFS as a
// blank, every quote and backslash dropped, case folded, $HOME as ~.
function normalised(line: string): string {
  return decodeDollarQuotes(line.replace(/\\\n/g, ""))
    .replace(/\$\{IFS(?![A-Za-z0-9_])[^}]*\}|\$IFS(?![A-Za-z0-9_])/g, " ")
    .replace(/[\\'"]/g, "")
    .toLowerCase()
    .replace(/\$\{home\}|\$home(?![a-z0-9_])/g, "~");
}

// The stand-in's check errs on refusing, so it is never more lenient than the backend's: a pattern
// counts with every blank, line break and ";" taken out of both (the backend allows less room
// only for the fork bomb), and a refused word counts as any word of the line, by name or path
// (the backend takes only a segment's command word, a nested shell's -c line included).
export function refusalOf(line: string): string | undefined {
  const text = normalised(line);
  const squeezed = (t: string) => t.replace(/[\s;]/g, "");
  const pattern = shellCheck.patterns.find((p) => squeezed(text).includes(squeezed(p)));
  if (pattern) return shellCheck.refusalPrefix + pattern;
  const words = text.split(/[\s;&|()`]+/).map((w) => w.slice(w.lastIndexOf("/") + 1));
  const word = shellCheck.escalation.find((w) => words.includes(w));
  return word === undefined ? undefined : shellCheck.refusalPrefix + word;
}

export interface ShellHome {
  root: string; // holds home/, bin/ and cwd/
  home: string;
  bin: string;
  cwd: string; // the working directory the shell lines start in
  env: NodeJS.ProcessEnv;
  fakeProgram(name: string, script: string): void;
  remove(): void;
}

export function shellHome(): ShellHome {
  const root = mkdtempSync(join(tmpdir(), "quor-shell-"));
  const home = join(root, "home");
  const bin = join(root, "bin");
  const cwd = join(root, "cwd");
  for (const dir of [home, bin, cwd]) mkdirSync(dir);
  // The system's programs only (no version-manager shims), behind the fakes.
  const env = { PATH: `${bin}:/usr/bin:/bin`, HOME: home, LANG: "C.UTF-8" };
  return {
    root,
    home,
    bin,
    cwd,
    env,
    fakeProgram(name, script) {
      const path = join(bin, name);
      writeFileSync(path, "#!/bin/sh\n" + script);
      chmodSync(path, 0o755);
    },
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
}

function run(file: string, args: string[], cwd: string, env: NodeJS.ProcessEnv) {
  return new Promise<{ code: number | null; stdout: string; stderr: string; failed?: string }>((resolve) => {
    execFile(file, args, { cwd, env, timeout: waits(60_000), maxBuffer: 4 << 20 }, (error, stdout, stderr) => {
      if (error && typeof error.code !== "number") resolve({ code: null, stdout, stderr, failed: error.message });
      else resolve({ code: error ? (error.code as number) : 0, stdout, stderr });
    });
  });
}

// Answers `tool_run_command` and `tool_git_status` on the fake bridge through a real shell.
export function answerThroughShell(bridge: FakeBridge, at: ShellHome): void {
  bridge.handle("tool_run_command", async (args) => {
    const line = String(args.command);
    const refusal = refusalOf(line);
    if (refusal) throw refusal;
    const result = await run("/bin/sh", ["-c", line], at.cwd, at.env);
    if (result.failed) throw `Failed to execute: ${result.failed}`;
    if (result.code !== 0) throw `Command failed:\n${result.stdout}\n${result.stderr}`;
    return result.stdout;
  });
  bridge.handle("tool_git_status", async (args) => {
    const result = await run("git", ["status", "--porcelain", "-b"], String(args.path), at.env);
    if (result.failed) throw `Git error: ${result.failed}`;
    return result.stdout;
  });
}
