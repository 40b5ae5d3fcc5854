// When the self-heal detects and checks, with fake timers and a scripted shell command.
import { afterEach, describe, expect, it, vi } from "vitest";
import { createSelfHeal, findLine, type ProjectResult } from "../../../src/features/selfheal";

const MIN = 60_000;

function shell(found: Record<string, string>, home = "/Users/ana\n") {
  const lines: string[] = [];
  const runCommand = vi.fn(async (line: string) => {
    lines.push(line);
    if (line === "echo $HOME") return home;
    if (line.startsWith("find ")) return Object.entries(found).find(([folder]) => line === findLine(folder))?.[1] ?? "";
    if (line.includes("tsc --noEmit")) return "src/a.ts(1,9): error TS1005: ';' expected.\n";
    return "";
  });
  return { runCommand, lines, gitStatus: vi.fn(async () => "## main...origin/main\n") };
}

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("self-heal rounds", () => {
  it("detects and checks at once, again 60 s after the start and every 5 minutes from it", async () => {
    vi.useFakeTimers();
    const log = vi.spyOn(console, "log").mockImplementation(() => undefined);
    const fake = shell({ "/Users/ana/Code": "/Users/ana/Code/web/package.json\n/Users/ana/Code/cli/Cargo.toml\n" });
    const heal = createSelfHeal(fake);
    const told: ProjectResult[] = [];
    heal.subscribe((result) => told.push(result));
    heal.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.lines.slice(0, 5)).toEqual([
      "echo $HOME",
      findLine("/Users/ana/Code"),
      findLine("/Users/ana/Projects"),
      findLine("/Users/ana/Developer"),
      findLine("/Users/ana/Desktop"),
    ]);
    expect(log).toHaveBeenCalledWith("[Quor Heal] Auto-detected 2 projects");
    const checks = () => fake.lines.filter((l) => l.includes("tsc --noEmit")).length;
    expect(checks()).toBe(1);
    expect(told.map((r) => [r.project, r.status])).toEqual([["web", "error"]]);
    await vi.advanceTimersByTimeAsync(MIN);
    expect(checks()).toBe(2);
    // every 5 minutes counted from the start
    await vi.advanceTimersByTimeAsync(4 * MIN - 1);
    expect(checks()).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks()).toBe(3);
    await vi.advanceTimersByTimeAsync(5 * MIN);
    expect(checks()).toBe(4);
    expect(fake.lines.filter((l) => l === "echo $HOME")).toHaveLength(1);
    expect(fake.gitStatus).toHaveBeenCalledWith("/Users/ana/Code/cli");
    heal.stop();
  });

  it("checks nothing for the page's life when no project was found", async () => {
    vi.useFakeTimers();
    const fake = shell({});
    const heal = createSelfHeal(fake);
    heal.start();
    await vi.advanceTimersByTimeAsync(20 * MIN);
    expect(fake.lines).toEqual(["echo $HOME", ...["Code", "Projects", "Developer", "Desktop"].map((f) => findLine(`/Users/ana/${f}`))]);
    heal.stop();
  });

  it("looks nowhere without an absolute home, and skips a folder whose search fails", async () => {
    const none = shell({}, "\n");
    expect(await createSelfHeal(none).detect()).toEqual([]);
    expect(none.lines).toEqual(["echo $HOME"]);

    const fake = shell({ "/Users/ana/Projects": "/Users/ana/Projects/api/pyproject.toml\n" });
    const runCommand = vi.fn(async (line: string) => {
      if (line === findLine("/Users/ana/Code")) throw new Error("Command failed:\n\nfind: permission denied");
      return fake.runCommand(line);
    });
    expect(await createSelfHeal({ ...fake, runCommand }).detect()).toEqual([{ path: "/Users/ana/Projects/api", type: "python" }]);
  });

  it("leaves out lines of the search that are not paths inside the folder", async () => {
    const fake = shell({
      "/Users/ana/Code": "/Users/ana/Code/odd\nname/package.json\n/Users/ana/Code/ok/package.json\n/Users/ana/Code/x/README.md\n",
    });
    expect(await createSelfHeal(fake).detect()).toEqual([{ path: "/Users/ana/Code/ok", type: "node" }]);
  });
});
