// The page's import boundaries. Each feature (src/features/<x>/) is a screen or an in-page
// service of its own: it may use src/lib, never another feature, so a feature can change or go
// without breaking the others. src/lib is what every feature uses and so imports no feature.
// src/app and src/pages compose the page and may import any feature; neither a feature nor
// src/lib imports them, so what a part needs comes in through its factory.
//
// A feature keeps its state in the object its factory returns, and src/lib is stateless modules
// and factories: a module-level `let` in either is an error.
//
// The page is given what it reads from outside (the window's bridge, its local and session
// storage) through its env: src/app/pageEnv.ts is the only module of the page that reads them.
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

export const MODULE_STATE_MESSAGE = "A feature or src/lib keeps its state in the object its factory returns, not in a module-level let.";
export const PAGE_ENV_MESSAGE = "The window's bridge and storage are read in src/app/pageEnv.ts only: take them from the PageEnv, or the object built from it.";

// Features whose state still lives at module level, each to become a factory's object.
export const moduleStateLeft = [];

const moduleState = ["Program > VariableDeclaration[kind='let']", "Program > ExportNamedDeclaration > VariableDeclaration[kind='let']"].map((selector) => ({
  selector,
  message: MODULE_STATE_MESSAGE,
}));

// `window.__QUOR__`, `globalThis.localStorage`, `window["sessionStorage"]`, or either storage taken
// out of an object; the bare globals are `no-restricted-globals` below.
const outsideNames = ["__QUOR__", "localStorage", "sessionStorage"];
const outsideName = `/^(${outsideNames.join("|")})$/`;
const pageEnvReads = [
  `MemberExpression[property.name=${outsideName}]`,
  `MemberExpression[property.value=${outsideName}]`,
  `ObjectPattern > Property[key.name=${outsideName}]`,
].map((selector) => ({ selector, message: PAGE_ENV_MESSAGE }));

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
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/app/pageEnv.ts"],
    rules: {
      "no-restricted-globals": ["error", ...["localStorage", "sessionStorage"].map((name) => ({ name, message: PAGE_ENV_MESSAGE }))],
      "no-restricted-syntax": ["error", ...pageEnvReads],
    },
  },
  {
    // The page's sources are read with their types, so a guard the types make constant (a check of
    // a typed answer for a shape it always has), a cast to the type a value already has, and a
    // promise left unawaited or handed where nothing awaits it are errors.
    files: ["src/**/*.{ts,tsx}"],
    // A snippet linted from memory (the rules' own tests) is no file of the project: it gets the
    // default one, however many places the tests put one in.
    languageOptions: {
      parserOptions: {
        projectService: {
          allowDefaultProject: ["src/*/snippet.ts", "src/*/*/snippet.ts", "src/*/*/*/snippet.ts"],
          maximumDefaultProjectFileMatchCount_THIS_WILL_SLOW_DOWN_LINTING: 64,
        },
        tsconfigRootDir: root,
      },
    },
    plugins: { "@typescript-eslint": tseslint.plugin },
    rules: {
      "@typescript-eslint/no-unnecessary-condition": "error",
      "@typescript-eslint/no-unnecessary-type-assertion": "error",
      "@typescript-eslint/no-floating-promises": "error",
      "@typescript-eslint/no-misused-promises": "error",
    },
  },
  {
    // One rule's options replace another's for the same file, so these files get both lists.
    files: ["src/features/**/*.{ts,tsx}", "src/lib/**/*.{ts,tsx}"],
    ignores: moduleStateLeft,
    rules: {
      "no-restricted-syntax": ["error", ...pageEnvReads, ...moduleState],
    },
  },
);
