// What a page's shipped fonts can draw: each @font-face of a CSS file admits the characters that
// both its unicode-range allows and its font file maps (read from the WOFF file's cmap table).
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { inflateSync } from "node:zlib";

function woffTable(data: Buffer, wanted: string): Buffer {
  const count = data.readUInt16BE(12);
  for (let i = 0; i < count; i++) {
    const at = 44 + i * 20;
    if (data.toString("latin1", at, at + 4) !== wanted) continue;
    const offset = data.readUInt32BE(at + 4);
    const compressed = data.readUInt32BE(at + 8);
    const original = data.readUInt32BE(at + 12);
    const table = data.subarray(offset, offset + compressed);
    return compressed < original ? inflateSync(table) : table;
  }
  throw new Error("no " + wanted + " table");
}

// The code points of a WOFF (version 1) font, from its format 4 and 12 subtables.
export function woffCodePoints(file: string): Set<number> {
  const cmap = woffTable(readFileSync(file), "cmap");
  const points = new Set<number>();
  const tables = cmap.readUInt16BE(2);
  for (let i = 0; i < tables; i++) {
    const offset = cmap.readUInt32BE(4 + i * 8 + 4);
    const format = cmap.readUInt16BE(offset);
    if (format === 4) {
      const segments = cmap.readUInt16BE(offset + 6) / 2;
      for (let s = 0; s < segments; s++) {
        const end = cmap.readUInt16BE(offset + 14 + s * 2);
        const start = cmap.readUInt16BE(offset + 16 + segments * 2 + s * 2);
        if (start === 0xffff) continue;
        for (let c = start; c <= end; c++) points.add(c);
      }
    } else if (format === 12) {
      const groups = cmap.readUInt32BE(offset + 12);
      for (let g = 0; g < groups; g++) {
        const at = offset + 16 + g * 12;
        for (let c = cmap.readUInt32BE(at); c <= cmap.readUInt32BE(at + 4); c++) points.add(c);
      }
    }
  }
  return points;
}

function ranges(text: string): (c: number) => boolean {
  const spans = text.split(",").map((part) => {
    const [a, b] = part.trim().replace(/^U\+/i, "").split("-");
    return [parseInt(a, 16), parseInt(b ?? a, 16)] as const;
  });
  return (c) => spans.some(([a, b]) => c >= a && c <= b);
}

// Every character a CSS file's faces draw, but those of the families `leaveOut` names. Each face's
// WOFF file is the one next to its WOFF2 file (the packages ship both with the same glyphs).
export function cssCoverage(cssFile: string, leaveOut: string[] = []): Set<number> {
  const css = readFileSync(cssFile, "utf8");
  const covered = new Set<number>();
  for (const [, body] of css.matchAll(/@font-face\s*{([^}]*)}/g)) {
    const family = /font-family:\s*["']?([^;"']+)["']?;/.exec(body)?.[1];
    if (family && leaveOut.includes(family)) continue;
    const url = /url\(["']?([^)"']+?\.woff2)["']?\)/.exec(body);
    if (!url) continue;
    const font = resolve(dirname(cssFile), url[1]).replace(/\.woff2$/, ".woff");
    const range = /unicode-range:([^;]*)/.exec(body);
    const admits = range ? ranges(range[1]) : () => true;
    for (const c of woffCodePoints(font)) if (admits(c)) covered.add(c);
  }
  return covered;
}
