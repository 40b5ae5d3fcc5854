// The page ships its fonts, and every sign it draws has one of them: a sign without a shipped
// font draws as a box in a window whose system has none for it.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { cssCoverage } from "./support/font-coverage";

const UI = resolve(__dirname, "..");
const FONTS_CSS = join(UI, "src/fonts.css");
const fontsCss = readFileSync(FONTS_CSS, "utf8");
const imports = Array.from(fontsCss.matchAll(/@import\s+"([^"]+)"/g), (m) => m[1]);

// The families' own colour face (its font ships no WOFF beside its WOFF2); the other shipped faces
// draw in the text's one colour.
const COLOUR_FACE = "Quor Family Emoji";

function shippedCoverage(): Set<number> {
  const covered = new Set<number>(cssCoverage(FONTS_CSS, [COLOUR_FACE]));
  for (const name of imports) for (const c of cssCoverage(join(UI, "node_modules", name))) covered.add(c);
  return covered;
}

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(tsx?|css)$/.test(name) ? [path] : [];
  });
}

// Emoji are drawn by the system's emoji font, as are signs written with the emoji selector.
const EMOJI = /\p{Emoji_Presentation}/u;
const JOINERS = new Set([0xfe0e, 0xfe0f, 0x200d, 0x20e3]);

describe("shipped fonts", () => {
  it("Inter comes with the page in the four weights the page uses, from the npm font package", () => {
    for (const weight of [400, 500, 600, 700]) expect(imports).toContain(`@fontsource/inter/${weight}.css`);
    // Nothing is fetched from a font service.
    expect(fontsCss).not.toMatch(/https?:/);
    const styles = readFileSync(join(UI, "src/styles.css"), "utf8");
    expect(styles.startsWith('@import "./fonts.css";')).toBe(true);
    expect(styles).toMatch(/body \{[^}]*font-family: Inter, "Quor Family Emoji", "Noto Sans Symbols 2", "Noto Sans Symbols", "Quor Math",/);
  });

  it("every sign in the page's code has a shipped font", () => {
    const covered = shippedCoverage();
    const missing = new Map<string, Set<string>>();
    for (const file of sourceFiles(join(UI, "src"))) {
      const chars = Array.from(readFileSync(file, "utf8"));
      chars.forEach((ch, i) => {
        const c = ch.codePointAt(0)!;
        if (c < 0x80 || JOINERS.has(c) || EMOJI.test(ch) || chars[i + 1] === "\ufe0f") return;
        if (covered.has(c)) return;
        const where = missing.get(ch) ?? new Set<string>();
        where.add(file.slice(UI.length + 1));
        missing.set(ch, where);
      });
    }
    expect(Object.fromEntries(Array.from(missing, ([ch, files]) => [ch, Array.from(files)]))).toEqual({});
  });

  // An emoji-presentation sequence (a sign and U+FE0F) and a joined one (U+200D) are drawn by
  // the first font of the stack that maps every code point of it: a shipped font that mapped the
  // selector or the joiner would take them in its one colour, and with no colour emoji font in
  // the stack the system's fallback drew a "no glyph" box.
  it("emoji sequences go past the shipped fonts to a colour emoji font named in the stack", () => {
    const covered = shippedCoverage();
    const sequences = new Set<string>();
    for (const file of sourceFiles(join(UI, "src"))) {
      for (const [seq] of readFileSync(file, "utf8").matchAll(/\p{Extended_Pictographic}(?:\ufe0f|\u20e3)?(?:\u200d\p{Extended_Pictographic}\ufe0f?)*/gu)) {
        if (/[\ufe0f\u200d]/u.test(seq)) sequences.add(seq);
      }
    }
    // The page writes both kinds (its notices' ⚠️, the starters' ☀️).
    expect(Array.from(sequences).some((q) => q.includes("\ufe0f"))).toBe(true);
    for (const seq of [...sequences, "👨‍👩‍👧‍👦", "🏖️", "☀️"]) {
      const untaken = Array.from(seq).filter((ch) => !covered.has(ch.codePointAt(0)!));
      expect(untaken.length, `${seq}: a shipped font maps all of it`).toBeGreaterThan(0);
    }
    for (const c of [0xfe0f, 0x200d]) expect(covered.has(c), c.toString(16)).toBe(false);

    const styles = readFileSync(join(UI, "src/styles.css"), "utf8");
    const stack = /body \{[^}]*font-family: ([^;]+);/.exec(styles)![1].split(",").map((f) => f.trim());
    const colour = stack.indexOf('"Noto Color Emoji"');
    expect(colour, stack.join(", ")).toBeGreaterThan(stack.indexOf('"Quor Math"'));
    expect(colour).toBeLessThan(stack.indexOf("system-ui"));
    expect(stack).toContain('"Apple Color Emoji"');
  });

  // The system's colour emoji font on Linux draws every family as grey silhouettes and the symbol
  // font the family sign in one colour: the families have a colour face ahead of both, the Mac's
  // own emoji font where there is one, whose range admits nothing but the members and the joiner.
  it("the families have a colour face of their own, ahead of the one-colour fonts", () => {
    const face = Array.from(fontsCss.matchAll(/@font-face\s*{([^}]*)}/g), (m) => m[1]).find((body) => body.includes(`"${COLOUR_FACE}"`));
    expect(face).toBeDefined();
    expect(/unicode-range:\s*([^;]*);/.exec(face!)![1].trim()).toBe("U+200D, U+1F466-1F46A");
    expect(face).toMatch(/src: local\("Apple Color Emoji"\), url\("\.\.\/node_modules\/twemoji-colr-font\/twemoji\.woff2"\) format\("woff2"\);/);
    const file = join(UI, "node_modules/twemoji-colr-font/twemoji.woff2");
    expect(readFileSync(file).toString("latin1", 0, 4)).toBe("wOF2");
    const styles = readFileSync(join(UI, "src/styles.css"), "utf8");
    const stack = /body \{[^}]*font-family: ([^;]+);/.exec(styles)![1].split(",").map((f) => f.trim());
    expect(stack.indexOf(`"${COLOUR_FACE}"`)).toBe(1);
  });

  it("the coverage reader tells a shipped sign from one without a font", () => {
    const covered = shippedCoverage();
    // Inter's Latin and the shield of the tool permissions; a sign of no shipped font.
    for (const ch of ["A", "é", "—", "⛨", "∞"]) expect(covered.has(ch.codePointAt(0)!), ch).toBe(true);
    expect(covered.has("漢".codePointAt(0)!)).toBe(false);
  });
});
