// Readers of the checks' output: each turns what a compiler, audit or git printed into issues.

export type Severity = "error" | "warning";

export interface ProjectIssue {
  file: string;
  line?: number;
  message: string;
  severity: Severity;
}

const TSC_LINE = /^(.+?)\((\d+),\d+\):\s*(error|warning)\s+TS\d+:\s*(.+)$/;
const CARGO_LINE = /^(error|warning)(?:\[E\d+\])?:\s*(.+?)(?:\s+-->\s+(.+?):(\d+):\d+)?$/;

const lines = (output: string) => output.split(/\r?\n/);

export function parseTsc(output: string): ProjectIssue[] {
  const issues: ProjectIssue[] = [];
  for (const line of lines(output)) {
    const m = TSC_LINE.exec(line);
    if (m) issues.push({ file: m[1], line: Number(m[2]), severity: m[3] as Severity, message: m[4] });
  }
  return issues;
}

export function parseCargo(output: string): ProjectIssue[] {
  const issues: ProjectIssue[] = [];
  for (const line of lines(output)) {
    const m = CARGO_LINE.exec(line);
    if (!m) continue;
    const issue: ProjectIssue = { file: m.at(3) ?? "unknown", message: m[2], severity: m[1] as Severity };
    const at = m.at(4);
    if (at !== undefined) issue.line = Number(at);
    issues.push(issue);
  }
  return issues;
}

export function parsePyCompile(output: string): ProjectIssue[] {
  if (!output.includes("SyntaxError") && !output.includes("Error")) return [];
  return [{ file: "*.py", message: output.trim(), severity: "error" }];
}

// The first lines of `npm audit --json` name a "high" or "critical" count when there are such.
export function parseAudit(output: string): ProjectIssue[] {
  if (!output.includes('"high"') && !output.includes('"critical"')) return [];
  return [{ file: "package.json", message: "Security vulnerabilities detected in dependencies", severity: "warning" }];
}

// `git status --porcelain -b` starts with the branch line, "## main...origin/main [behind 2]"
// (or "[ahead 1, behind 2]"); only that line tells whether the branch is behind.
const BEHIND = /^## .*\[(?:ahead \d+, )?behind \d+\]$/;

export function parseGitStatus(output: string): ProjectIssue[] {
  if (!BEHIND.test(lines(output)[0] ?? "")) return [];
  return [{ file: ".git", message: "Branch is behind remote — consider pulling", severity: "warning" }];
}
