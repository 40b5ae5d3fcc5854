// The self-heal's readers of compiler, audit and git output, and its shell quoting.
import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { parseAudit, parseCargo, parseGitStatus, parsePyCompile, parseTsc, shellQuote } from "../../../src/features/selfheal";

describe("parseTsc", () => {
  it("reads each diagnostic line with its file, line, severity and message", () => {
    const output = [
      "src/app.ts(12,7): error TS2322: Type 'string' is not assignable to type 'number'.",
      "src/dir with (parens)/util.ts(3,1): warning TS6133: 'x' is declared but its value is never read.",
      "  The expected type comes from property 'count'.",
      "Found 2 errors in 2 files.",
    ].join("\n");
    expect(parseTsc(output)).toEqual([
      { file: "src/app.ts", line: 12, severity: "error", message: "Type 'string' is not assignable to type 'number'." },
      { file: "src/dir with (parens)/util.ts", line: 3, severity: "warning", message: "'x' is declared but its value is never read." },
    ]);
  });

  it.each([[""], ["npm error could not determine executable to run"], ["Version 5.8.3"]])("finds nothing in %j", (output) => {
    expect(parseTsc(output)).toEqual([]);
  });
});

describe("parseCargo", () => {
  it("reads error and warning lines, with the location when it follows an arrow", () => {
    const output = [
      "    Checking demo v0.1.0 (/home/u/Code/demo)",
      "error[E0425]: cannot find value `y` in this scope --> src/main.rs:4:13",
      "warning: unused variable: `x`",
      'error: could not compile `demo` (bin "demo") due to 1 previous error; 1 warning emitted',
    ].join("\n");
    expect(parseCargo(output)).toEqual([
      { file: "src/main.rs", line: 4, severity: "error", message: "cannot find value `y` in this scope" },
      { file: "unknown", severity: "warning", message: "unused variable: `x`" },
      { file: "unknown", severity: "error", message: 'could not compile `demo` (bin "demo") due to 1 previous error; 1 warning emitted' },
    ]);
  });

  it("finds nothing in a clean check", () => {
    expect(parseCargo("    Checking demo v0.1.0\n    Finished `dev` profile [unoptimized + debuginfo] target(s) in 0.31s")).toEqual([]);
  });
});

describe("parsePyCompile", () => {
  it("turns a syntax error into one issue with the whole output", () => {
    const output = '  File "bad.py", line 1\n    def f(:\n          ^\nSyntaxError: invalid syntax\n';
    expect(parsePyCompile(output)).toEqual([
      { file: "*.py", severity: "error", message: '  File "bad.py", line 1\n    def f(:\n          ^\nSyntaxError: invalid syntax'.trim() },
    ]);
  });

  it.each([[""], ["[Errno 2] No such file or directory: '*.py'"]])("finds nothing in %j", (output) => {
    expect(parsePyCompile(output)).toEqual([]);
  });

  it("counts any Error as an error", () => {
    expect(parsePyCompile("Sorry: IndentationError: unexpected indent (x.py, line 2)")).toHaveLength(1);
  });
});

describe("parseAudit", () => {
  const warning = [{ file: "package.json", severity: "warning", message: "Security vulnerabilities detected in dependencies" }];
  it.each([
    ['{\n  "auditReportVersion": 2,\n  "vulnerabilities": {\n    "minimist": {\n      "severity": "high",', warning],
    ['{\n  "vulnerabilities": {\n    "x": {\n      "severity": "critical",', warning],
    ['{\n  "auditReportVersion": 2,\n  "vulnerabilities": {},\n  "metadata": {', []],
    ["high risk words without quotes", []],
  ])("%j", (output, issues) => {
    expect(parseAudit(output)).toEqual(issues);
  });
});

describe("parseGitStatus", () => {
  const behind = [{ file: ".git", severity: "warning", message: "Branch is behind remote — consider pulling" }];
  it.each([
    ["## main...origin/main [behind 2]\n", behind],
    ["## main...origin/main [ahead 1, behind 2]\n M src/app.ts\n", behind],
    ["## main...origin/main [ahead 3]\n", []],
    ["## main...origin/main\n?? notes/\n", []],
    ["## main\n?? branch is behind [behind 4]\n", []],
    ["Your branch is behind 'origin/main' by 2 commits", []],
    ["", []],
  ])("%j", (output, issues) => {
    expect(parseGitStatus(output)).toEqual(issues);
  });
});

describe("shellQuote", () => {
  it.each([['a"b', `'a"b'`], ["it's", `'it'\\''s'`], ["$(touch PWN)", `'$(touch PWN)'`], ["", "''"]])("%j", (value, quoted) => {
    expect(shellQuote(value)).toBe(quoted);
  });

  it("gives the shell back every character as one word", () => {
    const values = ['a"b', "it's", "$(touch PWN)", "`id`", "back\\slash", "new\nline", "semi; echo x", "'''", "-n", "* ?"];
    const line = `printf '%s|' ${values.map(shellQuote).join(" ")}`;
    const printed = execFileSync("/bin/sh", ["-c", line], { encoding: "utf8" });
    expect(printed.split("|").slice(0, -1)).toEqual(values);
  });
});
