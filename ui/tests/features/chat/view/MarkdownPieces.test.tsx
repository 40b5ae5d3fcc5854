// @vitest-environment happy-dom
// A reply drawn in pieces (blocks, groups of list items, the lines of an open code block) draws
// as one parse of the whole text draws it, at every step of a stream and once it is whole.
import { act, createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Markdown, Parsed } from "../../../../src/features/chat/view/Markdown";
import { mount, type Mounted } from "../../../support/render";

// What a reader sees: the whitespace between tags and the separators between adjacent text nodes
// are not drawn.
const drawn = (html: string) => html.replace(/<!-- -->/g, "").replace(/>\s+</g, "><");
const whole = (text: string) => drawn(`<div class="md">${renderToStaticMarkup(createElement(Parsed, { text }))}</div>`);

let view: Mounted;
beforeEach(() => {
  view = mount();
});
afterEach(() => view.unmount());

const show = (text: string) => {
  act(() => view.root.render(<Markdown text={text} />));
  return drawn(view.host.innerHTML);
};

const items = (n: number, line: (i: number) => string) => Array.from({ length: n }, (_, i) => line(i)).join("\n");

describe("a reply drawn in pieces", () => {
  it.each([
    ["a long tight list with nested items", "Intro\n\n" + items(47, (i) => `- item **${i}**${i % 5 === 0 ? "\n  - nested `x`\n  - nested two" : ""}`) + "\n\nAfter."],
    ["a long ordered list starting at 3", items(45, (i) => `${i + 3}. step [${i}](https://example.com/${i})`)],
    ["a long loose list", items(30, (i) => `* point ${i}\n`)],
    ["a list of mixed markers", items(25, (i) => `- a ${i}`) + "\n" + items(5, (i) => `+ b ${i}`)],
    ["an open code block", "Code:\n\n```ts\n" + items(130, (i) => `const v${i} = ${i}; // <b>${i}</b>`)],
    ["an open code block of a closed and an open fence", "```\na\n```\n```js\n" + items(60, (i) => `line ${i}`)],
    ["a reference whose definition comes later", "See [the docs][1] and [more][two].\n\n" + items(3, (i) => `Para ${i}.\n`) + "\n[1]: https://example.com/docs\n[two]: https://example.com/two \"Two\""],
    ["a definition inside code, which is none", "[x][y]\n\n```\n[y]: https://example.com/not\n```\n"],
  ])("%s", (_case, text) => {
    expect(show(text)).toBe(whole(text));
  });

  it("as it streams, token by token, and once it is whole", () => {
    const text = [
      "# Plan",
      "",
      "Some **bold** and [a link][docs].",
      items(45, (i) => `- item ${i} *it*`),
      "",
      "```py",
      items(120, (i) => `print(${i})`),
      "```",
      "",
      "| a | b |",
      "|---|---|",
      "| 1 | 2 |",
      "",
      "[docs]: https://example.com/docs",
    ].join("\n");
    const tokens = text.match(/\s*\S{1,4}|\s+/g)!;
    let sofar = "";
    tokens.forEach((token, i) => {
      sofar += token;
      const drawnNow = show(sofar);
      // Every 23rd token and the last: comparing each would parse the whole reply for each.
      if (i % 23 === 0 || i === tokens.length - 1) expect(drawnNow).toBe(whole(sofar));
    });
    expect(view.host.querySelector('a[href="https://example.com/docs"]')?.textContent).toBe("a link");
    expect(view.host.querySelectorAll("li")).toHaveLength(45);
  });

  it("a reply with footnotes is drawn whole once it stays still", async () => {
    const text = "A claim.[^1]\n\nMore.\n\n[^1]: The source.";
    show(text);
    await act(() => new Promise((r) => setTimeout(r, 250)));
    expect(drawn(view.host.innerHTML)).toBe(whole(text));
    expect(view.host.querySelector("section.footnotes, [data-footnotes]")).not.toBeNull();
  });
});
