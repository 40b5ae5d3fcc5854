// The backend's shell and git commands for module tests: `tool_run_command` runs its line with
// `/bin/sh -c` and `tool_git_status` runs `git status --porcelain -b`, as the backend does, in a
// temp HOME with fake programs first on PATH. Their answers and error texts follow the backend's.
import { execFile } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { FakeBridge } from "./fake-bridge.js";
import { waits } from "./waits";

const BLOCKED = ["rm -rf /", "rm -rf ~", "mkfs", "dd if=", ":(){ :|:& };:"];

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
    const pattern = BLOCKED.find((p) => line.includes(p));
    if (pattern) throw `Blocked dangerous command: ${pattern}`;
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
