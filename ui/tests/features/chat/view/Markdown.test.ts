import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { Markdown, splitToolMarkers } from "../../../../src/features/chat/view/Markdown";

const render = (text: string) => renderToStaticMarkup(createElement(Markdown, { text }));

describe("assistant Markdown", () => {
  it("shows raw HTML as text and leaves a javascript: link inert", () => {
    const html = render('Look <img src=x onerror="alert(1)"> and [click](javascript:alert(1))');
    expect(html).not.toMatch(/<img/i);
    expect(html).toContain("&lt;img src=x onerror=&quot;alert(1)&quot;&gt;");
    expect(html).not.toMatch(/href=/);
    expect(html).toContain('<span class="md-link-inert">click</span>');
  });

  it("follows http, https and mailto links in a new window without opener or referrer", () => {
    const html = render("[a](https://example.com) [b](http://e.org) [c](mailto:x@y.z) [d](data:text/html,hi) [e](file:///etc/passwd)");
    expect(html).toContain('<a href="https://example.com" target="_blank" rel="noopener noreferrer">a</a>');
    expect(html).toContain('href="http://e.org"');
    expect(html).toContain('href="mailto:x@y.z"');
    expect(html.match(/href=/g)).toHaveLength(3);
  });

  it("renders tables, strike-through, code and lists", () => {
    const html = render("~~old~~ `x`\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n- one\n- **two**\n\n```\ncode\n```");
    expect(html).toContain("<del>old</del>");
    expect(html).toContain("<table>");
    expect(html).toContain("<td>2</td>");
    expect(html).toContain("<strong>two</strong>");
    expect(html).toContain('<pre class="md-code-block"><code>code\n</code></pre>');
  });

  it("never fetches images of a reply", () => {
    expect(render("![cat](https://example.com/cat.png)")).not.toMatch(/<img/);
  });
});

describe("tool-call markers", () => {
  it("are taken out of the text and their names collected", () => {
    expect(splitToolMarkers("Sure.\n__TOOL_CALL__weather__\n__TOOL_CALL__read_imessages__\nDone")).toEqual({
      tools: ["weather", "read_imessages"],
      text: "Sure.Done",
    });
  });
});
