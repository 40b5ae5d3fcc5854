// The model-server set-up check: is the local inference server there, of a usable version, not
// crashing on this chip, and with a model? Written against injected requests so the whole table
// of versions and answers can be run without a window.
import type { CommandAnswers } from "../../lib/commandClient";
import type { FirstRunApi } from "./api";
import type { ModelClient, PullOutcome } from "../../lib/ollama";

export type SetupState = "checking" | "ready" | "outdated" | "crashing" | "not_installed" | "installed_no_model" | "pulling";

export const MIN_VERSION = "0.20.3";
export const FIRST_MODEL = "gemma4:e4b";
export const SECOND_MODEL = "gemma4:e2b";
// The release the one-click repair installs, for the manual route.
export const RELEASE_ARCHIVE = "https://github.com/ollama/ollama/releases/download/v0.20.3/Ollama-darwin.zip";

export interface SetupDeps {
  // A request to the main model server, and the first model's download (the model client's).
  request: ModelClient["request"];
  pull: ModelClient["pullModelStream"];
  command: FirstRunApi["command"];
  // Opens an address outside the page; undefined where the page's links open it themselves.
  openExternal?: (address: string) => Promise<unknown> | undefined;
  shell: () => boolean;
  sleep: (ms: number) => Promise<void>;
}

// The repair's failure reads "Downgrade failed:", the script's standard output (its progress
// lines) and its standard error (the failing step's own words); a script that could not start
// reads "Failed to run downgrade script: " and why. The user is told in one line why the install
// failed: the last line the failing step said, never the progress log.
const PROGRESS = /^(Downloading Ollama .*\.\.\.|Extracting\.\.\.|Stopping Ollama\.\.\.|Installing\.\.\.|Starting Ollama .*\.\.\.|Ollama .* is running!|Done)$/;
const NOT_STARTED = "Failed to run downgrade script: ";

export function installFailure(error: string): string {
  const lines = error
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== "");
  const body = lines[0] === "Downgrade failed:" ? lines.slice(1) : lines;
  const said = body.filter((l) => !PROGRESS.test(l)).at(-1);
  let reason: string;
  if (said?.startsWith(NOT_STARTED)) reason = "the install script could not start: " + said.slice(NOT_STARTED.length);
  else if (said) reason = said;
  // A step that failed without a word: the last progress line names it.
  else if (body.length > 0) reason = `"${body[body.length - 1].replace(/\.+$/, "")}" did not finish`;
  else reason = "the install script gave no reason";
  return "Install failed: " + reason;
}

export interface CheckResult {
  state: Exclude<SetupState, "checking" | "pulling">;
  warning?: string; // set only when the check found something to warn about
  error?: string;
}

export function parseVersion(text: string): [number, number, number] {
  const parts = String(text).split(".");
  const at = (i: number) => {
    const n = Number.parseInt(parts[i] ?? "", 10);
    return Number.isFinite(n) ? n : 0;
  };
  return [at(0), at(1), at(2)];
}

// A version by semantic-version rules: MAJOR.MINOR.PATCH of plain numbers, an optional
// pre-release after "-" and build data after "+" (ignored). The backend's version check reads
// versions the same way.
export interface SemVer {
  core: [number, number, number];
  pre: string[];
}

const NUMERIC = /^(0|[1-9][0-9]*)$/;
const IDENTIFIER = /^[0-9A-Za-z-]+$/;

export function parseSemver(text: string): SemVer | null {
  const match = /^([^+-]*)(?:-([^+]*))?(?:\+(.*))?$/.exec(String(text));
  if (!match) return null;
  // The groups of a part the text leaves out are undefined.
  const [, main, pre, build] = match as unknown as [string, string, string | undefined, string | undefined];
  const parts = main.split(".");
  if (parts.length !== 3 || !parts.every((p) => NUMERIC.test(p))) return null;
  if (build !== undefined && !build.split(".").every((p) => IDENTIFIER.test(p))) return null;
  const preParts = pre === undefined ? [] : pre.split(".");
  if (!preParts.every((p) => IDENTIFIER.test(p) && (!/^[0-9]+$/.test(p) || NUMERIC.test(p)))) return null;
  return { core: [Number(parts[0]), Number(parts[1]), Number(parts[2])], pre: preParts };
}

// Negative, zero or positive as `a` sorts before, with or after `b`; a pre-release sorts before its release.
export function compareSemver(a: SemVer, b: SemVer): number {
  for (let i = 0; i < 3; i++) if (a.core[i] !== b.core[i]) return a.core[i] < b.core[i] ? -1 : 1;
  if (a.pre.length === 0 || b.pre.length === 0) return a.pre.length === b.pre.length ? 0 : a.pre.length === 0 ? 1 : -1;
  for (let i = 0; i < Math.min(a.pre.length, b.pre.length); i++) {
    const [x, y] = [a.pre[i], b.pre[i]];
    const [xn, yn] = [NUMERIC.test(x), NUMERIC.test(y)];
    if (xn && yn) {
      if (Number(x) !== Number(y)) return Number(x) < Number(y) ? -1 : 1;
    } else if (xn !== yn) {
      return xn ? -1 : 1;
    } else if (x !== y) {
      return x < y ? -1 : 1;
    }
  }
  return a.pre.length === b.pre.length ? 0 : a.pre.length < b.pre.length ? -1 : 1;
}

const MIN_SEMVER: SemVer = { core: [0, 20, 3], pre: [] };
const NEXT_MINOR: SemVer = { core: [0, 21, 0], pre: ["0"] }; // the first 0.21.0 there can be

// What the version alone says: too old, in the range that crashes on some chips (after 0.20.3,
// before 0.21.0, pre-releases included), or fine. A text that is no version says nothing.
export function versionVerdict(version: string): "outdated" | "crash_range" | "ok" {
  const v = parseSemver(version);
  if (!v) return "ok";
  if (compareSemver(v, MIN_SEMVER) < 0) return "outdated";
  if (compareSemver(v, NEXT_MINOR) < 0 && compareSemver(v, MIN_SEMVER) > 0) return "crash_range";
  return "ok";
}

function limited(ms: number): { signal: AbortSignal; done: () => void } {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new Error(`timeout after ${ms / 1000}s`)), ms);
  return { signal: controller.signal, done: () => clearTimeout(timer) };
}

async function get(deps: SetupDeps, path: string, ms: number): Promise<Response> {
  const { signal, done } = limited(ms);
  try {
    return await deps.request(path, { signal });
  } finally {
    done();
  }
}

// Version and chip checks; null when they let the check go on to the model list.
async function versionProblem(deps: SetupDeps): Promise<CheckResult | null> {
  let version: string;
  try {
    const answer = await get(deps, "/api/version", 2000);
    const body = (await answer.json()) as { version?: unknown } | null;
    if (typeof body?.version !== "string") return null;
    version = body.version;
  } catch {
    // No version answer is the same as no server: the caller starts or offers the install.
    return null;
  }
  const verdict = versionVerdict(version);
  if (verdict === "outdated") {
    return { state: "outdated", warning: `Ollama ${version} is too old. Quor requires ${MIN_VERSION} or newer.` };
  }
  if (verdict !== "crash_range") return null;

  let info: Partial<Pick<CommandAnswers["get_system_info"], "metalStrict" | "chipGen">> = {};
  try {
    info = await deps.command("get_system_info");
  } catch {
    // no facts about the chip: the test chat decides
  }
  if (info.metalStrict === true) {
    return {
      state: "crashing",
      warning: `Ollama ${version} crashes on your ${info.chipGen ?? ""} Mac (Metal 4 bug). Local models will auto-fallback to cloud. Fix it with one click below.`,
    };
  }
  const { signal, done } = limited(30_000);
  try {
    const answer = await deps.request("/api/chat", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({
        model: FIRST_MODEL,
        messages: [{ role: "user", content: "hi" }],
        stream: false,
        options: { num_ctx: 2048, num_predict: 1 },
      }),
      signal,
    });
    // An unreadable body still leaves the status to judge by.
    const body = await answer.text().catch(() => "");
    if (answer.status === 500 || body.includes("model failed to load")) {
      // The crash flag is best effort; the screen shows the crash either way.
      await deps.command("flag_ollama_crash", { errorHint: "500:" + body.slice(0, 100) }).catch(() => undefined);
      return {
        state: "crashing",
        warning: `Ollama ${version} is crashing when loading models on your Mac. This is a known issue. Downgrade to ${MIN_VERSION} to fix it.`,
      };
    }
  } catch {
    // the test chat is best-effort
  } finally {
    done();
  }
  return null;
}

async function applescript(deps: SetupDeps, line: string): Promise<string> {
  const answer = await deps.command("script_applescript", { code: `do shell script "${line}"` });
  return typeof answer === "string" ? answer.trim() : "";
}

// One whole check, as run when the screen opens and on "Check again".
export async function runSetupCheck(deps: SetupDeps): Promise<CheckResult> {
  let tags: Response;
  try {
    tags = await get(deps, "/api/tags", 3000);
  } catch {
    // No answer means the server is not running: try to start an installed one.
    return startInstalledServer(deps);
  }
  if (!tags.ok) return { state: "not_installed" };
  const problem = await versionProblem(deps);
  if (problem) return problem;
  let models: unknown[] = [];
  try {
    const body = (await tags.json()) as { models?: unknown } | null;
    if (Array.isArray(body?.models)) models = body.models;
  } catch {
    // an unreadable list counts as empty
  }
  return models.length > 0 ? { state: "ready" } : { state: "installed_no_model" };
}

// The server does not answer at all: in the window, start the installed application and wait
// for it a little.
async function startInstalledServer(deps: SetupDeps): Promise<CheckResult> {
  if (!deps.shell()) return { state: "not_installed" };
  // A check that cannot run is treated as not installed, which offers the install.
  const installed = await applescript(deps, "test -d /Applications/Ollama.app && echo yes || echo no").catch(() => "no");
  if (installed !== "yes") return { state: "not_installed" };
  // Whether it started is seen by polling below, not by this call.
  await applescript(deps, "open -a Ollama").catch(() => undefined);
  for (let i = 0; i < 10; i++) {
    await deps.sleep(1000);
    try {
      const answer = await get(deps, "/api/tags", 2000);
      if (answer.ok) return runSetupCheck(deps);
    } catch {
      // not up yet
    }
  }
  return {
    state: "not_installed",
    error: "Ollama is installed but could not start. Try opening it manually from your Applications folder.",
  };
}

// Where the first model download leaves the screen. A cancelled download goes back to the
// screen it started from, without an error line.
export function afterFirstPull(outcome: PullOutcome): { state: "ready" | "installed_no_model"; error?: string } {
  switch (outcome.kind) {
    case "success":
    case "ended":
      return { state: "ready" };
    case "http":
      return { state: "installed_no_model", error: "Failed to pull model. Is Ollama running?" };
    case "aborted":
      return { state: "installed_no_model" };
    case "error":
    case "network":
      return { state: "installed_no_model", error: "Download failed. Check your internet connection." };
  }
}
