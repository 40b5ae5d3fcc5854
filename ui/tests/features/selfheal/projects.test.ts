// Project detection and checks through a real shell in a temp HOME: the backend's shell command
// runs each line with /bin/sh -c; npx, npm and cargo are fakes first on PATH, python3 and git real.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// Real shells, git and python3 on a machine shared with other builds.
vi.setConfig({ testTimeout: 30_000 });
import { createSelfHeal, createSelfHealApi, type ProjectResult, type SelfHeal } from "../../../src/features/selfheal";
import type { ShellDeps } from "../../../src/features/selfheal/projects";
import { inShell } from "../../support/page-env";
import { answerThroughShell, shellHome, type ShellHome } from "../../support/real-shell";
import type { FakeBridge } from "../../support/fake-bridge.js";

let at: ShellHome;
let bridge: FakeBridge;
// The self-heal's commands over the fake shell, new for each test.
let commands: ShellDeps;
let heal: SelfHeal;

function project(relative: string, files: Record<string, string>) {
  const dir = join(at.home, relative);
  mkdirSync(dir, { recursive: true });
  for (const [name, text] of Object.entries(files)) writeFileSync(join(dir, name), text);
  return dir;
}

// Every file and folder name anywhere under the temp root.
function allNames(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? [entry.name, ...allNames(join(dir, entry.name))] : [entry.name],
  );
}

function log(name: string): string[] {
  const path = join(at.root, `${name}.log`);
  return existsSync(path) ? readFileSync(path, "utf8").trim().split("\n") : [];
}

beforeEach(() => {
  at = shellHome();
  const handed = inShell();
  bridge = handed.bridge;
  commands = createSelfHealApi(handed.client);
  answerThroughShell(bridge, at);
  // Each fake notes where it ran and with what, then prints what the real program would.
  const note = (name: string) => `printf '%s|%s\\n' "$(pwd)" "$*" >> '${at.root}/${name}.log'\n`;
  at.fakeProgram(
    "npx",
    note("npx") +
      `case "$(pwd)" in *broken*) echo "src/index.ts(3,7): error TS2322: Type 'string' is not assignable to type 'number'."; exit 2;; esac\n`,
  );
  at.fakeProgram(
    "npm",
    note("npm") +
      `case "$(pwd)" in *audited*) printf '{\\n  "auditReportVersion": 2,\\n  "vulnerabilities": {\\n    "minimist": {\\n      "severity": "critical",\\n      "name": "minimist"\\n'; exit 1;; esac\n` +
      `echo '{"vulnerabilities": {}}'\n`,
  );
  at.fakeProgram(
    "cargo",
    note("cargo") +
      `case "$(pwd)" in *broken*) echo "src/main.rs:4:13: error[E0425]: cannot find value \\\`y\\\` in this scope" >&2; echo 'error: could not compile \`demo\` (bin "demo") due to 1 previous error' >&2; exit 101;; esac\n`,
  );
  heal = createSelfHeal(commands);
  vi.spyOn(console, "log").mockImplementation(() => undefined);
});
afterEach(() => {
  heal.stop();
  at.remove();
  vi.restoreAllMocks();
});

describe("detection", () => {
  it("finds the projects in folders whose names hold quotes and a command, and runs nothing of them", async () => {
    const quote = project('Code/a"b', { "package.json": "{}" });
    const command = project("Code/$(touch PWN)", { "Cargo.toml": "[package]\n" });
    const apostrophe = project("Code/it's", { "requirements.txt": "requests\n" });
    const other = project("Projects/tool", { "pyproject.toml": "[project]\n" });
    project("Code/notes", { "README.md": "no project here" });

    const found = await heal.detect();
    expect(bridge.callsOf("tool_run_command")[0]!.args).toEqual({ command: "echo $HOME" });
    expect(new Set(found.map((p) => `${p.type} ${p.path}`))).toEqual(
      new Set([`node ${quote}`, `rust ${command}`, `python ${apostrophe}`, `python ${other}`]),
    );
    await heal.round();
    expect(allNames(at.root)).not.toContain("PWN");
    // each project's checks ran in its own folder, under its exact name
    expect(log("npx")).toEqual([`${quote}|--no-install tsc --noEmit`]);
    expect(log("npm")).toEqual([`${quote}|audit --json`]);
    expect(log("cargo")).toEqual([`${command}|check --message-format=short`]);
  });

  it("keeps the first 10 files of a folder and 10 projects in all", async () => {
    for (let i = 1; i <= 12; i++) project(`Code/p${i}`, { "package.json": "{}" });
    for (let i = 1; i <= 3; i++) project(`Desktop/d${i}`, { "Cargo.toml": "" });
    const found = await heal.detect();
    expect(found).toHaveLength(10);
    expect(found.every((p) => p.path.startsWith(join(at.home, "Code") + "/"))).toBe(true);
  });

  it("fills up with the later folders, in their order, up to 10", async () => {
    for (let i = 1; i <= 6; i++) project(`Code/c${i}`, { "package.json": "{}" });
    for (let i = 1; i <= 6; i++) project(`Projects/p${i}`, { "Cargo.toml": "" });
    for (let i = 1; i <= 2; i++) project(`Developer/v${i}`, { "pyproject.toml": "" });
    const found = await heal.detect();
    const where = found.map((p) => p.path.slice(at.home.length + 1).split("/")[0]);
    expect(where).toEqual([...Array(6).fill("Code"), ...Array(4).fill("Projects")]);
  });

  it("takes a folder with two project files once, and finds nothing without project folders", async () => {
    const both = project("Code/both", { "package.json": "{}", "requirements.txt": "" });
    expect((await heal.detect()).map((p) => p.path)).toEqual([both]);
    rmSync(join(at.home, "Code"), { recursive: true });
    expect(await createSelfHeal(commands).detect()).toEqual([]);
  });
});

describe("checks", () => {
  async function checkOnly(): Promise<{ results: ProjectResult[]; told: ProjectResult[] }> {
    const told: ProjectResult[] = [];
    heal.subscribe((result) => told.push(result));
    await heal.detect();
    const results = await heal.round();
    return { results, told };
  }

  it("gives a project with a TypeScript error status error and tells the subscribers", async () => {
    const broken = project("Code/broken-web", { "package.json": "{}" });
    project("Code/fine-web", { "package.json": "{}" });
    const { results, told } = await checkOnly();
    const result = results.find((r) => r.path === broken)!;
    expect(result).toEqual({
      project: "broken-web",
      path: broken,
      type: "node",
      status: "error",
      errors: [{ file: "src/index.ts", line: 3, severity: "error", message: "Type 'string' is not assignable to type 'number'." }],
      lastChecked: expect.stringMatching(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/),
    });
    expect(results.find((r) => r.project === "fine-web")).toMatchObject({ status: "healthy", errors: [] });
    expect(told).toEqual([result]);
  });

  it("reads a failing audit's first lines as a warning", async () => {
    project("Code/audited", { "package.json": "{}" });
    const { results, told } = await checkOnly();
    expect(results[0]).toMatchObject({
      status: "warning",
      errors: [{ file: "package.json", severity: "warning", message: "Security vulnerabilities detected in dependencies" }],
    });
    expect(told).toEqual([]);
  });

  it("reads cargo's merged error output", async () => {
    project("Code/broken-cli", { "Cargo.toml": "" });
    const { results } = await checkOnly();
    expect(results[0]).toMatchObject({ status: "error", type: "rust" });
    expect(results[0]!.errors).toContainEqual({
      file: "unknown",
      severity: "error",
      message: 'could not compile `demo` (bin "demo") due to 1 previous error',
    });
  });

  it("compiles the Python files of a project with python3", async () => {
    project("Code/scripts", { "requirements.txt": "", "bad.py": "def f(:\n", "good.py": "x = 1\n" });
    project("Code/clean", { "pyproject.toml": "", "good.py": "x = 1\n" });
    const { results, told } = await checkOnly();
    const bad = results.find((r) => r.project === "scripts")!;
    expect(bad.status).toBe("error");
    expect(bad.errors).toHaveLength(1);
    expect(bad.errors[0]).toMatchObject({ file: "*.py", severity: "error", message: expect.stringContaining("SyntaxError") });
    expect(results.find((r) => r.project === "clean")).toMatchObject({ status: "healthy" });
    expect(told.map((r) => r.project)).toEqual(["scripts"]);
  });

  it("warns about a branch two commits behind its remote", async () => {
    const git = (cwd: string, ...args: string[]) =>
      execFileSync("git", ["-c", "user.name=T", "-c", "user.email=t@example.com", "-c", "init.defaultBranch=main", ...args], {
        cwd,
        env: at.env,
        stdio: "pipe",
      });
    const origin = join(at.root, "origin.git");
    git(at.root, "init", "-q", "--bare", origin);
    const dir = project("Code/it's behind", { "pyproject.toml": "", "good.py": "x = 1\n" });
    git(dir, "init", "-q");
    git(dir, "add", ".");
    git(dir, "commit", "-q", "-m", "one");
    git(dir, "remote", "add", "origin", origin);
    git(dir, "push", "-q", "-u", "origin", "main");
    const other = join(at.root, "other");
    git(at.root, "clone", "-q", origin, other);
    for (const n of ["two", "three"]) {
      writeFileSync(join(other, n), n);
      git(other, "add", ".");
      git(other, "commit", "-q", "-m", n);
    }
    git(other, "push", "-q");
    git(dir, "fetch", "-q");

    const { results } = await checkOnly();
    expect(results[0]).toMatchObject({
      project: "it's behind",
      status: "warning",
      errors: [{ file: ".git", severity: "warning", message: "Branch is behind remote — consider pulling" }],
    });
    expect(bridge.callsOf("tool_git_status").at(-1)!.args).toEqual({ path: dir });
  });

  it("skips the steps of a project whose folder is gone", async () => {
    const gone = project("Code/broken-gone", { "package.json": "{}" });
    await heal.detect();
    rmSync(gone, { recursive: true });
    const results = await heal.round();
    expect(results).toEqual([expect.objectContaining({ path: gone, status: "healthy", errors: [] })]);
    expect(log("npx")).toEqual([]);
  });
});
