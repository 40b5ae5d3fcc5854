// The page's import boundaries. Each feature (src/features/<x>/) is a screen or an in-page
// service of its own: it may use src/lib, never another feature, so a feature can change or go
// without breaking the others. src/lib is what every feature uses and so imports no feature.
// src/app and src/pages compose the page and may import any feature; neither a feature nor
// src/lib imports them, so what a part needs comes in through its factory.
//
// A feature keeps its state in the object its factory returns: a module-level `let` in
// src/features is an error.
import { readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import tseslint from "typescript-eslint";
import importPlugin from "eslint-plugin-import";

const root = dirname(fileURLToPath(import.meta.url));
const featuresDir = join(root, "src", "features");

// One zone per feature folder, read from the tree so a new feature is held by the rule at once.
const features = readdirSync(featuresDir, { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);

export const boundaryZones = [
  ...features.map((name) => ({
    target: `./src/features/${name}`,
    from: "./src/features",
    except: [`./${name}`],
    message: "A feature imports from src/lib only, not from another feature: move the shared part to src/lib.",
  })),
  {
    target: "./src/lib",
    from: "./src/features",
    message: "src/lib is used by the features and imports none of them.",
  },
  ...["./src/features", "./src/lib"].flatMap((target) =>
    ["./src/app", "./src/pages"].map((from) => ({
      target,
      from,
      message: "src/app and src/pages compose the page: a feature or src/lib takes what it needs from its factory's dependencies.",
    })),
  ),
];

export const MODULE_STATE_MESSAGE = "A feature keeps its state in the object its factory returns, not in a module-level let.";

// Features whose state still lives at module level, each to become a factory's object.
export const moduleStateLeft = [];

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**"] },
  {
    files: ["**/*.{ts,tsx,js,mjs}"],
    languageOptions: {
      parser: tseslint.parser,
      ecmaVersion: "latest",
      sourceType: "module",
      parserOptions: { ecmaFeatures: { jsx: true } },
    },
    plugins: { import: importPlugin },
    settings: {
      "import/resolver": { node: { extensions: [".ts", ".tsx", ".js", ".mjs", ".d.ts"] } },
    },
    rules: {
      "import/no-restricted-paths": ["error", { basePath: root, zones: boundaryZones }],
    },
  },
  {
    files: ["src/features/**/*.{ts,tsx}"],
    ignores: moduleStateLeft,
    rules: {
      "no-restricted-syntax": [
        "error",
        { selector: "Program > VariableDeclaration[kind='let']", message: MODULE_STATE_MESSAGE },
        { selector: "Program > ExportNamedDeclaration > VariableDeclaration[kind='let']", message: MODULE_STATE_MESSAGE },
      ],
    },
  },
);
