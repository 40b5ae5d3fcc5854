// Assistant text as Markdown (with tables and strike-through). Raw HTML in a reply stays text,
// and only http, https and mailto links are followed; anything else renders as an inert label.
//
// A reply that is still streaming is parsed in pieces: Markdown costs about 10 ms a thousand
// characters, so parsing the whole reply again for every token would take longer than a frame once
// it is a few paragraphs long. While the text keeps changing, the blocks before its last blank line
// are each parsed once and kept, and only the open block at the end is parsed again. Once the text
// has been still for SETTLE_MS it is parsed whole, so links to definitions further down and
// footnotes end up as in one parse.
import { memo, useEffect, useState } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";

const FOLLOWED = /^(https?:|mailto:)/i;

export function safeUrl(url: string): string {
  const trimmed = url.trim();
  return FOLLOWED.test(trimmed) ? trimmed : "";
}

const components: Components = {
  a({ href, children }) {
    const target = typeof href === "string" ? safeUrl(href) : "";
    if (!target) return <span className="md-link-inert">{children}</span>;
    return (
      <a href={target} target="_blank" rel="noopener noreferrer">
        {children}
      </a>
    );
  },
  // A reply never makes the page fetch an image.
  img({ alt }) {
    return <span className="md-image-alt">{alt ?? ""}</span>;
  },
  pre({ children }) {
    return <pre className="md-code-block">{children}</pre>;
  },
};

const plugins = [remarkGfm];

export const SETTLE_MS = 200;

// One parse of `text`; rendered again only when the text changes.
const Parsed = memo(function Parsed({ text }: { text: string }) {
  return (
    <ReactMarkdown remarkPlugins={plugins} skipHtml={false} urlTransform={safeUrl} components={components}>
      {text}
    </ReactMarkdown>
  );
});

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const BLANK = /^[ \t]*$/;
// A line that continues the block before a blank line: indented (a list item's paragraph, indented
// code) or another item of the same list.
const CONTINUES = /^([ \t]|[-*+][ \t]|\d{1,9}[.)][ \t])/;

// Cuts the text at the blank lines between top-level blocks (never inside a fenced code block, a
// list or an item's indented content); each piece parses to the same blocks as in the whole text
// but for definitions that sit in another piece.
export function markdownChunks(text: string): string[] {
  const lines = text.split("\n");
  const chunks: string[] = [];
  let start = 0;
  let offset = 0;
  let fence: string | null = null;
  let afterBlank = false;
  for (const line of lines) {
    if (fence === null && afterBlank && !BLANK.test(line) && !CONTINUES.test(line) && offset > start) {
      chunks.push(text.slice(start, offset));
      start = offset;
    }
    const marker = FENCE.exec(line)?.[1];
    if (fence === null) {
      if (marker) fence = marker;
      afterBlank = !marker && BLANK.test(line);
    } else {
      if (marker && marker[0] === fence[0] && marker.length >= fence.length && BLANK.test(line.slice(line.indexOf(marker) + marker.length))) fence = null;
      afterBlank = false;
    }
    offset += line.length + 1;
  }
  chunks.push(text.slice(start));
  return chunks;
}

// The text as blocks parsed apart: the ones that did not change are not parsed again.
export function MarkdownChunks({ text }: { text: string }) {
  return (
    <>
      {markdownChunks(text).map((chunk, i) => (
        <Parsed key={i} text={chunk} />
      ))}
    </>
  );
}

export function Markdown({ text }: { text: string }) {
  // The text last parsed whole: the text a bubble first shows, then the text once it stays still.
  const [settled, setSettled] = useState(text);
  useEffect(() => {
    if (settled === text) return;
    const timer = setTimeout(() => setSettled(text), SETTLE_MS);
    return () => clearTimeout(timer);
  }, [text, settled]);
  return <div className="md">{settled === text ? <Parsed text={text} /> : <MarkdownChunks text={text} />}</div>;
}

// Takes the "__TOOL_CALL__name__" markers out of a reply; the names are shown apart.
export function splitToolMarkers(content: string): { tools: string[]; text: string } {
  const tools: string[] = [];
  const text = content.replace(/\n?__TOOL_CALL__(.+?)__\n?/g, (_m, name: string) => {
    tools.push(name);
    return "";
  });
  return { tools, text: text.trim() };
}
