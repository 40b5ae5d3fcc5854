// Finding the user's projects and checking one. Every shell line runs through the backend's
// shell command; folder names reach it only single-quoted, so no character of a name can end
// the word or run anything.
import { parseAudit, parseCargo, parseGitStatus, parsePyCompile, parseTsc, type ProjectIssue } from "./parsers";
import { shellQuote } from "./shell";
import type { AnswerOf } from "../../lib/commandClient";

export type ProjectType = "node" | "rust" | "python";

export interface Project {
  path: string;
  type: ProjectType;
}

export interface ProjectResult {
  project: string;
  path: string;
  type: ProjectType;
  status: "healthy" | "warning" | "error";
  errors: ProjectIssue[];
  lastChecked: string;
}

export interface ShellDeps {
  runCommand: (line: string) => AnswerOf<"tool_run_command">;
  gitStatus: (path: string) => AnswerOf<"tool_git_status">;
}

export const PROJECT_FOLDERS = ["Code", "Projects", "Developer", "Desktop"] as const;
export const MAX_PER_FOLDER = 10;
export const MAX_PROJECTS = 10;

const MARKERS: Partial<Record<string, ProjectType>> = {
  "package.json": "node",
  "Cargo.toml": "rust",
  "requirements.txt": "python",
  "pyproject.toml": "python",
};

export function findLine(folder: string): string {
  return (
    `find ${shellQuote(folder)} -maxdepth 2 \\( -name package.json -o -name Cargo.toml ` +
    `-o -name requirements.txt -o -name pyproject.toml \\) 2>/dev/null | head -${MAX_PER_FOLDER}`
  );
}

export async function detectProjects(deps: ShellDeps): Promise<Project[]> {
  const home = (await deps.runCommand("echo $HOME")).trim();
  // Without an absolute home there is nothing to look in (and no relative path is searched).
  if (!home.startsWith("/")) return [];
  const projects: Project[] = [];
  const seen = new Set<string>();
  for (const name of PROJECT_FOLDERS) {
    const folder = `${home.replace(/\/+$/, "")}/${name}`;
    let output: string;
    try {
      output = await deps.runCommand(findLine(folder));
    } catch {
      continue; // this folder is skipped
    }
    const found = output
      .split("\n")
      .filter((line) => line.startsWith(folder + "/"))
      .slice(0, MAX_PER_FOLDER);
    for (const file of found) {
      const cut = file.lastIndexOf("/");
      const type = MARKERS[file.slice(cut + 1)];
      const path = file.slice(0, cut);
      if (!type || seen.has(path)) continue;
      seen.add(path);
      projects.push({ path, type });
    }
  }
  return projects.slice(0, MAX_PROJECTS);
}

// Each check's output is cut with `head`, so a check that fails (a compiler reporting errors exits
// non-zero) still hands over what it printed; only a `cd` that fails ends the line unsuccessfully.
export function checkLines(project: Project): { line: string; parse: (output: string) => ProjectIssue[] }[] {
  const cd = `cd -- ${shellQuote(project.path)} && `;
  switch (project.type) {
    case "node":
      return [
        { line: cd + "npx --no-install tsc --noEmit 2>&1 | head -30", parse: parseTsc },
        { line: cd + "npm audit --json 2>/dev/null | head -5", parse: parseAudit },
      ];
    case "rust":
      return [{ line: cd + "cargo check --message-format=short 2>&1 | head -30", parse: parseCargo }];
    case "python":
      return [{ line: cd + "python3 -m py_compile *.py 2>&1 | head -20", parse: parsePyCompile }];
  }
}

export function statusOf(issues: ProjectIssue[]): ProjectResult["status"] {
  if (issues.some((issue) => issue.severity === "error")) return "error";
  return issues.length > 0 ? "warning" : "healthy";
}

export async function checkProject(project: Project, deps: ShellDeps, now: () => number = Date.now): Promise<ProjectResult> {
  const issues: ProjectIssue[] = [];
  for (const step of checkLines(project)) {
    try {
      issues.push(...step.parse(await deps.runCommand(step.line)));
    } catch {
      // this step adds no issue
    }
  }
  try {
    issues.push(...parseGitStatus(await deps.gitStatus(project.path)));
  } catch {
    // not a repository the command can reach: no git issue
  }
  return {
    project: project.path.slice(project.path.lastIndexOf("/") + 1),
    path: project.path,
    type: project.type,
    status: statusOf(issues),
    errors: issues,
    lastChecked: new Date(now()).toISOString(),
  };
}
