// The printed declaration is what makes a renamed command, key or record field fail the page's
// type check: the page's sources and tests are checked against a copy of it with one row changed,
// and must fail naming what changed, while the unchanged copy passes. (The backend's test keeps the committed copy the
// table's own, so a change of the rows reaches the page this way.)
import { execFile } from "node:child_process";
import { cpSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { waits } from "../support/waits";

const ui = fileURLToPath(new URL("../..", import.meta.url));
const declaration = readFileSync(join(ui, "src/lib/commandTypes.ts"), "utf8");

let copy = "";

beforeAll(() => {
  copy = mkdtempSync(join(tmpdir(), "quor-command-types-"));
  cpSync(join(ui, "src"), join(copy, "src"), { recursive: true });
  cpSync(join(ui, "tests"), join(copy, "tests"), { recursive: true });
  // The tests' one module outside the two folders: the lint rules a test reads.
  for (const file of ["eslint.config.js", "eslint.config.d.ts"]) cpSync(join(ui, file), join(copy, file));
  symlinkSync(join(ui, "node_modules"), join(copy, "node_modules"), "dir");
  const config = JSON.parse(readFileSync(join(ui, "tsconfig.json"), "utf8")) as Record<string, unknown>;
  writeFileSync(join(copy, "tsconfig.json"), JSON.stringify({ ...config, include: ["src", "tests"] }));
});

afterAll(() => {
  if (copy) rmSync(copy, { recursive: true, force: true });
});

// The copy's type check with the declaration as given: its exit status and what it printed.
function typeCheck(text: string): Promise<{ passed: boolean; output: string }> {
  writeFileSync(join(copy, "src/lib/commandTypes.ts"), text);
  return new Promise((resolve) => {
    execFile(
      process.execPath,
      // Incremental: a change of the declaration checks again only what depends on it.
      [join(ui, "node_modules/typescript/bin/tsc"), "--noEmit", "--incremental", "--tsBuildInfoFile", join(copy, "tsbuildinfo"), "-p", copy],
      { maxBuffer: 16 * 1024 * 1024 },
      (error, stdout, stderr) => resolve({ passed: error === null, output: stdout + stderr }),
    );
  });
}

// One row of the declaration changed: the row's line as printed, and what it becomes.
function changed(row: string, into: string): string {
  const line = declaration.split("\n").find((l) => l.startsWith(`  ${row}`));
  if (!line) throw new Error(`the declaration has no row ${row}`);
  return declaration.replace(line, into);
}

const timeout = waits(300_000);

describe("the page's command client is typed by the printed table", () => {
  it("passes the type check with the declaration as printed", async () => {
    const { passed, output } = await typeCheck(declaration);
    expect(output).toBe("");
    expect(passed).toBe(true);
  }, timeout);

  // The line of the command's wrapper in lib/commands.ts, where the check must fail.
  const wrappers = readFileSync(join(ui, "src/lib/commands.ts"), "utf8").split("\n");
  const lineOf = (command: string) => wrappers.findIndex((l) => l.includes(`"${command}"`)) + 1;

  it.each([
    // A required key renamed: the wrapper sends a key the command no longer reads.
    ["a key renamed", "tool_search_code", "  tool_search_code: { search: string; filePattern?: string | null };", "'query'"],
    // A command renamed: its old name is no command any more.
    ["a command renamed", "screen_capture", "  screen_grab: { scaleWidth?: number | null };", "error TS2345"],
  ])("fails the type check when %s, naming it", async (_, command, into, named) => {
    expect(lineOf(command)).toBeGreaterThan(0);
    const { passed, output } = await typeCheck(changed(`${command}:`, into));
    expect(passed).toBe(false);
    expect(output).toContain(`src/lib/commands.ts(${lineOf(command)},`);
    expect(output).toContain(named);
  }, timeout);

  // The line of a file of the page where `text` stands.
  const lineIn = (file: string, text: string) => readFileSync(join(ui, file), "utf8").split("\n").findIndex((l) => l.includes(text)) + 1;

  // A field of a record renamed in its description, as the printer then prints it: the feature
  // that reads the field and the fixtures that answer the record fail where they stand.
  it("fails the type check in a feature and in the fake shell's answers when a record's field is renamed", async () => {
    const record = declaration.split("\n").find((l) => l.startsWith("export interface TaskResult {"));
    expect(record).toContain(" task_name: string;");
    const places = [
      ["src/features/background/BackgroundScreen.tsx", "result.task_name"],
      ["tests/features/background/BackgroundScreen.test.tsx", 'task_name: "Watch CI"'],
      ["tests/e2e/view.e2e.ts", 'task_name: "Run"'],
    ].map(([file, text]) => [file, lineIn(file, text)] as const);
    for (const [, line] of places) expect(line).toBeGreaterThan(0);
    const { passed, output } = await typeCheck(declaration.replace(record!, record!.replace(" task_name: string;", " taskName: string;")));
    expect(passed).toBe(false);
    for (const [file, line] of places) expect(output).toContain(`${file}(${line},`);
    expect(output).toContain("'task_name'");
  }, timeout);

  // A field a feature reads, renamed or given another type: the feature's reader fails where it
  // reads the field, besides the shapes the remote answers are checked against.
  it.each([
    ["PermissionStatus", " full_disk_access: boolean;", " fullDiskAccess: boolean;", "src/features/firstrun/permissions.ts", "answer?.full_disk_access"],
    ["BatteryReport", " raw: string;", " report: string;", "src/features/heartbeat/checks.ts", "{ raw }: CommandAnswers"],
    ["MemoryStats", " memoryCount: number;", " memoryCount: string;", "src/features/dashboard/stats.ts", "memoriesCount: memoryCount"],
  ])("fails the type check in the feature when %s changes", async (record, field, into, file, text) => {
    const line = declaration.split("\n").find((l) => l.startsWith(`export interface ${record} {`));
    expect(line).toContain(field);
    expect(lineIn(file, text)).toBeGreaterThan(0);
    const { passed, output } = await typeCheck(declaration.replace(line!, line!.replace(field, into)));
    expect(passed).toBe(false);
    expect(output).toContain(`${file}(${lineIn(file, text)},`);
    expect(output).toContain("src/lib/answerShapes.ts(");
  }, timeout);
});
