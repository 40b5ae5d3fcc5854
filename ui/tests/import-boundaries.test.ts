// The import boundaries of the page hold: the lint rule is run on small snippets placed in the
// tree (nothing is written), so a change to the ESLint set-up that stops the rule from firing
// fails here instead of letting features grow into one another unnoticed.
import { ESLint } from "eslint";
import { fileURLToPath } from "node:url";
import { beforeAll, describe, expect, it } from "vitest";

const root = fileURLToPath(new URL("..", import.meta.url));
const eslint = new ESLint({ cwd: root });

async function boundaryErrors(file: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath: root + file });
  expect(result.messages.filter((m) => m.fatal)).toEqual([]);
  return result.messages.filter((m) => m.ruleId === "import/no-restricted-paths").map((m) => m.message);
}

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
  ])("%s", async (_, file, code, refused) => {
    const errors = await boundaryErrors(file, code + "\nexport {};\n");
    if (refused) expect(errors).toEqual([expect.stringContaining("restricted zone")]);
    else expect(errors).toEqual([]);
  });
});
