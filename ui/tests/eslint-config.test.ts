// The import boundaries of the page, the rule against module state in features and src/lib, and
// the rule that only the page's env reads the window's bridge and storage hold: the lint rules are
// run on small snippets placed in the tree (nothing is written), so a change to the ESLint set-up
// that stops a rule from firing fails here instead of letting features grow into one another, into
// the composition or into the window's globals, unnoticed.
import { ESLint } from "eslint";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { beforeAll, describe, expect, it } from "vitest";
import { MODULE_STATE_MESSAGE, moduleStateLeft, PAGE_ENV_MESSAGE } from "../eslint.config.js";

const root = fileURLToPath(new URL("..", import.meta.url));
const eslint = new ESLint({ cwd: root });

async function ruleErrors(rules: string | string[], file: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath: root + file });
  expect(result.messages.filter((m) => m.fatal)).toEqual([]);
  return result.messages.filter((m) => m.ruleId !== null && [rules].flat().includes(m.ruleId)).map((m) => m.message);
}
const boundaryErrors = (file: string, code: string) => ruleErrors("import/no-restricted-paths", file, code);
const stateErrors = async (file: string, code: string) => (await ruleErrors("no-restricted-syntax", file, code)).filter((m) => m !== PAGE_ENV_MESSAGE);
const envErrors = async (file: string, code: string) => (await ruleErrors(["no-restricted-globals", "no-restricted-syntax"], file, code)).filter((m) => m !== MODULE_STATE_MESSAGE);

describe("import boundaries", () => {
  // The first lint loads the parser, the plugin and the resolver: seconds on a busy machine.
  beforeAll(() => eslint.lintText("export {};\n", { filePath: root + "src/lib/snippet.ts" }), 60_000);

  it.each([
    ["a feature importing another feature", "src/features/chat/snippet.ts", 'import { buildSystemPrompt } from "../prompt/systemPrompt";', true],
    ["the other way round", "src/features/prompt/snippet.ts", 'import { failureText } from "../chat/pipeline/controller";', true],
    ["a feature's sub-folder importing another feature's index", "src/features/chat/view/snippet.ts", 'import { buildSystemPrompt } from "../../prompt/systemPrompt";', true],
    ["lib importing a feature", "src/lib/snippet.ts", 'import { ChatView } from "../features/chat";', true],
    ["a feature importing its own parts", "src/features/chat/view/snippet.ts", 'import { failureText } from "../pipeline/controller";', false],
    ["a feature importing lib", "src/features/prompt/snippet.ts", 'import { callCommand } from "../../lib/bridge";', false],
    ["the page's composition importing features", "src/app/snippet.ts", 'import { ChatView } from "../features/chat";\nimport { buildSystemPrompt } from "../features/prompt/systemPrompt";', false],
    ["a feature importing the composition", "src/features/chat/snippet.ts", 'import { compose } from "../../app/compose";', true],
    ["a feature's sub-folder importing an entry page", "src/features/chat/view/snippet.ts", 'import "../../../pages/index";', true],
    ["lib importing the composition", "src/lib/snippet.ts", 'import { usePage } from "../app/PageContext";', true],
    ["lib importing an entry page", "src/lib/snippet.ts", 'import "../pages/login";', true],
    ["an entry page importing the composition", "src/pages/snippet.ts", 'import { compose } from "../app/compose";', false],
  ])("%s", async (_, file, code, refused) => {
    const errors = await boundaryErrors(file, code + "\nexport {};\n");
    if (refused) expect(errors).toEqual([expect.stringContaining("restricted zone")]);
    else expect(errors).toEqual([]);
  });
});

describe("module state in features", () => {
  beforeAll(() => eslint.lintText("export {};\n", { filePath: root + "src/features/chat/snippet.ts" }), 60_000);

  it.each([
    ["a module-level let", "src/features/chat/snippet.ts", "let count = 0;\nexport const next = () => ++count;", 1],
    ["an exported module-level let", "src/features/tools/view/snippet.ts", "export let shown = false;", 1],
    ["two lets in one file", "src/features/dream/snippet.ts", "let a = 0;\nlet b = 0;\nexport const sum = () => a + b;", 2],
    ["a let inside a factory", "src/features/chat/snippet.ts", "export function createCounter() {\n  let count = 0;\n  return () => ++count;\n}", 0],
    ["a module-level const", "src/features/chat/snippet.ts", "export const LIMIT = 3;", 0],
    ["a module-level let in lib", "src/lib/snippet.ts", "let cache = 0;\nexport const read = () => cache;", 1],
    ["an exported module-level let in a sub-folder of lib", "src/lib/modelServer/snippet.ts", "export let last = null;", 1],
    ["a let inside a factory of lib", "src/lib/snippet.ts", "export function createCache() {\n  let cache = 0;\n  return () => cache;\n}", 0],
    ["a module-level let in the composition", "src/app/snippet.ts", "let page = 0;\nexport const read = () => page;", 0],
  ])("%s", async (_, file, code, count) => {
    const errors = await stateErrors(file, code + "\n");
    expect(errors).toEqual(new Array(count).fill(MODULE_STATE_MESSAGE));
  });

  it("holds for every feature file but the ones still listed, and each listed one still needs it", async () => {
    for (const file of moduleStateLeft) expect(await stateErrors(file, "let left = 0;\nexport const read = () => left;\n")).toEqual([]);
    for (const file of moduleStateLeft) expect(readFileSync(root + file, "utf8"), file).toMatch(/^(export )?let /m);
  });
});

describe("the window's bridge and storage, read by the page's env only", () => {
  beforeAll(() => eslint.lintText("export {};\n", { filePath: root + "src/features/chat/snippet.ts" }), 60_000);

  it.each([
    ["a feature reading localStorage", "src/features/chat/snippet.ts", 'export const read = () => localStorage.getItem("k");', 1],
    ["a feature's sub-folder reading the window's localStorage", "src/features/chat/view/snippet.ts", 'export const read = () => window.localStorage.getItem("k");', 1],
    ["a feature reading the bridge", "src/features/tools/snippet.ts", "export const inShell = () => window.__QUOR__ !== undefined;", 1],
    ["lib reading sessionStorage", "src/lib/snippet.ts", 'export const read = () => sessionStorage.getItem("k");', 1],
    ["lib reading the bridge through globalThis", "src/lib/snippet.ts", 'export const bridge = () => globalThis["__QUOR__"];', 1],
    ["lib taking localStorage out of the window", "src/lib/snippet.ts", "const { localStorage: store } = window;\nexport const read = () => store;", 1],
    ["the composition reading localStorage", "src/app/snippet.ts", "export const storage = () => localStorage;", 1],
    ["an entry page reading the bridge and session storage", "src/pages/snippet.ts", "export const both = () => [window.__QUOR__, window.sessionStorage];", 2],
    ["the page's env reading all three", "src/app/pageEnv.ts", "export const all = () => [window.__QUOR__, localStorage, sessionStorage];", 0],
    ["a feature using the storage it is handed", "src/features/chat/snippet.ts", 'export const read = (storage: Storage) => storage.getItem("k");', 0],
  ])("%s", async (_, file, code, count) => {
    // The refusal of a bare global comes with the rule's own "Unexpected use of" before it.
    const errors = await envErrors(file, code + "\n");
    expect(errors).toEqual(new Array(count).fill(expect.stringContaining(PAGE_ENV_MESSAGE)));
  });
});
