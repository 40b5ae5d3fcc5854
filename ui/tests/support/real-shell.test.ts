// The test shell stands in for the backend's `tool_run_command`: it must refuse every spelling the
// backend's check refuses (printed from the check itself, shell-check.json), with the backend's
// words and before anything runs, and still run the page's own lines.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { inShell } from "./page-env";
import { answerThroughShell, refusalOf, shellCheck, shellHome, type ShellHome } from "./real-shell";

describe("the test shell's check", () => {
  it("holds the backend's five patterns and its two words", () => {
    expect(shellCheck.patterns).toEqual(["rm -rf /", "rm -rf ~", "mkfs", "dd if=", ":(){ :|:& };:"]);
    expect(shellCheck.escalation).toEqual(["sudo", "su"]);
  });

  it.each(shellCheck.refused.map((r) => [r.line, r.refusal]))("refuses %j as the backend does", (line, refusal) => {
    expect(refusalOf(line)).toBe(refusal);
  });

  it.each([
    "echo $HOME",
    "echo $HOMEBREW_PREFIX",
    "rm -rf ./build",
    "cd -- '/Users/u/p' && npx --no-install tsc --noEmit 2>&1 | head -30",
    "find '/Users/u/Code' -maxdepth 2 \\( -name package.json -o -name Cargo.toml \\) 2>/dev/null | head -10",
    "printf $'a\\tb\\n'",
    "echo sudoku",
    "cat /etc/hosts",
  ])("lets the page's line %j run", (line) => {
    expect(refusalOf(line)).toBeUndefined();
  });
});

describe("a refused line through the test shell", () => {
  let at: ShellHome;
  beforeEach(() => {
    at = shellHome();
  });
  afterEach(() => at.remove());

  it("fails with the backend's text and runs nothing", async () => {
    const ran = join(at.root, "ran");
    at.fakeProgram("sudo", `touch '${ran}'\n`);
    const { client, bridge } = inShell();
    answerThroughShell(bridge, at);
    await expect(client.call("tool_run_command", { command: "sh -c sudo\\ ls" })).rejects.toThrow(
      /^Blocked dangerous command: sudo$/,
    );
    expect(existsSync(ran)).toBe(false);
    await expect(client.call("tool_run_command", { command: "echo ok" })).resolves.toBe("ok\n");
  });
});
