// The page's own colours read from its style sheets: placeholder text in the fields stays readable
// on the fields' background (WCAG 2 contrast of at least 4.5 : 1), and the pages declare the dark
// colour scheme from their first paint.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

const UI = new URL("..", import.meta.url).pathname;
const read = (path: string) => readFileSync(UI + path, "utf8");

function channel(value: number): number {
  const c = value / 255;
  return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

function luminance(hex: string): number {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex);
  if (!m) throw new Error("not a #rrggbb colour: " + hex);
  const [r, g, b] = [m[1], m[2], m[3]].map((h) => channel(parseInt(h, 16)));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// The value of `property` in the first rule whose selector list holds `selector`, with the
// sheet's custom properties resolved.
function declared(css: string, selector: string, property: string): string {
  const variables = new Map<string, string>();
  for (const m of css.matchAll(/(--[\w-]+):\s*([^;]+);/g)) if (!variables.has(m[1])) variables.set(m[1], m[2].trim());
  for (const rule of css.matchAll(/([^{}]+)\{([^}]*)\}/g)) {
    // What precedes the selectors (an @import statement) ends with a semicolon.
    const selectors = rule[1].replace(/\/\*[\s\S]*?\*\//g, "").split(";").pop()!.split(",").map((s) => s.trim());
    if (!selectors.includes(selector)) continue;
    const value = new RegExp(`(?:^|[;\\s])${property}:\\s*([^;]+)`).exec(rule[2])?.[1].trim();
    if (!value) continue;
    return value.replace(/var\((--[\w-]+)\)/g, (_m, name: string) => variables.get(name) ?? name);
  }
  throw new Error(`no ${property} for ${selector}`);
}

describe("contrast", () => {
  it.each([
    ["black on white", "#000000", "#ffffff", 21],
    ["white on white", "#ffffff", "#ffffff", 1],
    ["the web's grey example", "#767676", "#ffffff", 4.54],
  ])("computes %s", (_name, a, b, ratio) => {
    expect(contrast(a, b)).toBeCloseTo(ratio, 1);
  });

  it("placeholder text reads at 4.5 : 1 or more on the fields and on the chat's input", () => {
    const css = read("src/styles.css");
    const placeholder = declared(css, "input::placeholder", "color");
    expect(declared(css, "textarea::placeholder", "color")).toBe(placeholder);
    for (const [selector, property] of [
      ["input", "background-color"],
      [".input textarea", "background"],
    ]) {
      const background = declared(css, selector, property);
      expect(contrast(placeholder, background), `${placeholder} on ${background} (${selector})`).toBeGreaterThanOrEqual(4.5);
    }
  });

  it("no feature's sheet draws placeholders fainter", () => {
    for (const sheet of ["src/features/settings/settings.css", "src/features/firstrun/firstrun.css", "src/features/dashboard/dashboard.css"]) {
      expect(read(sheet), sheet).not.toMatch(/::placeholder/);
    }
  });
});

describe("colour scheme", () => {
  it.each(["index.html", "dating.html", "login.html"])("%s is dark from its first paint", (page) => {
    const html = read(page);
    expect(html).toMatch(/<meta name="color-scheme" content="dark"/);
    expect(html).toMatch(/<style>html \{ background: #0b0b12;[^<]*color-scheme: dark;/);
    expect(declared(read("src/styles.css"), ":root", "--bg")).toBe("#0b0b12");
  });
});
