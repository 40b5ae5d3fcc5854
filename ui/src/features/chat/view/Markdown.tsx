// Assistant text as Markdown (with tables and strike-through). Raw HTML in a reply stays text,
// and only http, https and mailto links are followed; anything else renders as an inert label.
//
// A reply is parsed in pieces: Markdown costs about 10 ms a thousand characters, so parsing the
// whole reply again for every frame of a stream would take longer than a frame once it is a few
// paragraphs long, and parsing a long stored answer whole holds the page for as long. The blocks
// between the blank lines at the top level are each parsed once and kept; while the reply streams,
// only the open block at its end is parsed again, and a long list or an open code block at the end
// is itself cut (by items, by lines) so that what is parsed again stays small. Link definitions
// are handed to every piece, so a reference resolves wherever its definition is; only a reply
// with footnotes is parsed whole, once it has been still for SETTLE_MS.
import { memo, useEffect, useRef, useState, type ReactNode } from "react";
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
export const Parsed = memo(function Parsed({ text }: { text: string }) {
  return (
    <ReactMarkdown remarkPlugins={plugins} skipHtml={false} urlTransform={safeUrl} components={components}>
      {text}
    </ReactMarkdown>
  );
});

interface HastNode {
  type: string;
  tagName?: string;
  children?: HastNode[];
}

// A group of a list's items parses to a list of its own: only its items are kept, and the one
// list around all the groups is drawn by ListInGroups.
const itemsOnly = () => (tree: HastNode) => {
  tree.children = (tree.children ?? []).flatMap((node) =>
    node.type === "element" && (node.tagName === "ul" || node.tagName === "ol") ? (node.children ?? []) : [node],
  );
};
const itemPlugins = [itemsOnly];

const ParsedItems = memo(function ParsedItems({ text }: { text: string }) {
  return (
    <ReactMarkdown remarkPlugins={plugins} rehypePlugins={itemPlugins} skipHtml={false} urlTransform={safeUrl} components={components}>
      {text}
    </ReactMarkdown>
  );
});

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const BLANK = /^[ \t]*$/;
// A line that continues the block before a blank line: indented (a list item's paragraph, indented
// code) or another item of the same list.
const CONTINUES = /^([ \t]|[-*+][ \t]|\d{1,9}[.)][ \t])/;

// The scan of a text into pieces, from `from` (the start of a piece) on.
interface Scan {
  starts: number[]; // where each piece begins
  openFence: boolean; // the last piece ends inside a fenced code block
}

function scanChunks(text: string, from: number, starts: number[]): Scan {
  let start = from;
  let offset = from;
  let fence: string | null = null;
  let afterBlank = false;
  let at = from;
  while (at <= text.length) {
    const next = text.indexOf("\n", at);
    const end = next < 0 ? text.length : next;
    const line = text.slice(at, end);
    if (fence === null && afterBlank && !BLANK.test(line) && !CONTINUES.test(line) && offset > start) {
      starts.push(start);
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
    offset = end + 1;
    if (next < 0) break;
    at = next + 1;
  }
  starts.push(start);
  return { starts, openFence: fence !== null };
}

// Cuts the text at the blank lines between top-level blocks (never inside a fenced code block, a
// list or an item's indented content); each piece parses to the same blocks as in the whole text
// but for definitions that sit in another piece.
export function markdownChunks(text: string): string[] {
  const { starts } = scanChunks(text, 0, []);
  return starts.map((s, i) => text.slice(s, starts[i + 1] ?? text.length));
}

// The scan of the text last shown, taken up again where the text grew: every piece before the
// last two is final once the text after it is there (a stream only adds to its end), so only those
// two are scanned again.
function useScan(text: string): Scan {
  const last = useRef<{ text: string; scan: Scan } | null>(null);
  const previous = last.current;
  if (previous?.text === text) return previous.scan;
  let scan: Scan;
  const starts = previous?.scan.starts ?? [];
  const keep = starts.length - 2;
  if (previous && keep > 0 && text.startsWith(previous.text.slice(0, starts[keep + 1]))) {
    scan = scanChunks(text, starts[keep], starts.slice(0, keep));
  } else {
    scan = scanChunks(text, 0, []);
  }
  last.current = { text, scan };
  return scan;
}

// Link reference definitions, which may come after the links that use them.
const DEFINITION = /^ {0,3}\[(?!\^)(?:[^\]\\\n]|\\.)+\]:[ \t]*\S.*$/gm;
const FOOTNOTE = /^ {0,3}\[\^[^\]\n]+\]:/m;

// The definitions outside code blocks, one a line.
function definitionsOf(text: string): string {
  const found = text.match(DEFINITION);
  if (!found) return "";
  const kept: string[] = [];
  let fence: string | null = null;
  for (const line of text.split("\n")) {
    const marker = FENCE.exec(line)?.[1];
    if (fence === null && marker) fence = marker;
    else if (fence !== null && marker && marker[0] === fence[0] && marker.length >= fence.length) fence = null;
    else if (fence === null && found.includes(line)) kept.push(line);
  }
  return kept.join("\n");
}

// Lists of more items than this are parsed a group of items at a time.
const LIST_GROUP = 20;
const ITEM = /^([-*+]|\d{1,9}[.)])([ \t]+|$)/;
const BREAK = /^ {0,3}([-*_])[ \t]*(\1[ \t]*){2,}$/;

interface Groups {
  before: string; // the blocks before the list, parsed as they are
  ordered: boolean;
  start: number;
  groups: string[];
}

// A piece that ends in one tight list written from the line start (no blank line in it, every
// line an item with the same marker or an indented line of one), cut into groups of items; else
// null. What comes before the list in the piece (a paragraph that introduces it) must hold no list
// and no indented line, so that it parses apart as it parses with the list.
function listGroups(chunk: string): Groups | null {
  const lines = chunk.replace(/\n+$/, "").split("\n");
  if (lines.length <= LIST_GROUP) return null;
  let at = 0;
  while (at < lines.length && !ITEM.exec(lines[at])) {
    if (/^[ \t]+\S/.test(lines[at])) return null;
    at++;
  }
  const first = ITEM.exec(lines[at] ?? "");
  if (!first) return null;
  const ordered = /\d/.test(first[1]);
  const start = ordered ? Number.parseInt(first[1], 10) : 1;
  // A list after a paragraph line without a blank between interrupts it only when it is a bullet
  // or starts at 1, and has text.
  if (at > 0 && !BLANK.test(lines[at - 1]) && ((ordered && start !== 1) || !first[2] || BLANK.test(lines[at].slice(first[0].length)))) return null;
  const kind = ordered ? first[1].slice(-1) : first[1];
  const groups: string[] = [];
  let group: string[] = [];
  let items = 0;
  for (const line of lines.slice(at)) {
    const item = ITEM.exec(line);
    if (item) {
      if (/\d/.test(item[1]) !== ordered || (ordered ? item[1].slice(-1) : item[1]) !== kind || BREAK.test(line)) return null;
      if (items > 0 && items % LIST_GROUP === 0) {
        groups.push(group.join("\n"));
        group = [];
      }
      items++;
    } else if (BLANK.test(line) || !/^[ \t]/.test(line)) {
      return null;
    }
    group.push(line);
  }
  if (items <= LIST_GROUP) return null;
  groups.push(group.join("\n"));
  return { before: lines.slice(0, at).join("\n"), ordered, start, groups };
}

function ListInGroups({ list, defined }: { list: Groups; defined: (text: string) => string }) {
  const items = list.groups.map((g, i) => <ParsedItems key={i} text={defined(g)} />);
  return (
    <>
      {list.before && <Parsed text={defined(list.before)} />}
      {list.ordered ? <ol start={list.start === 1 ? undefined : list.start}>{items}</ol> : <ul>{items}</ul>}
    </>
  );
}

// A code block still open at the end of a stream, as its parse draws it, with its finished lines
// in groups that are not drawn again.
const FENCE_OPEN = /^(`{3,}|~{3,})[ \t]*([\w+#.-]*)[ \t]*$/;
const CODE_GROUP = 50;

function OpenCode({ chunk }: { chunk: string }): ReactNode {
  const firstEnd = chunk.indexOf("\n");
  const head = FENCE_OPEN.exec(firstEnd < 0 ? chunk : chunk.slice(0, firstEnd));
  const body = firstEnd < 0 ? "" : chunk.slice(firstEnd + 1).replace(/\n$/, "");
  const lines = body ? body.split("\n") : [];
  // Only a block that opens the piece and is still open is drawn here; anything else is parsed.
  const closes = (line: string) => {
    const marker = FENCE.exec(line)?.[1];
    return !!head && !!marker && marker[0] === head[1][0] && marker.length >= head[1].length && BLANK.test(line.slice(line.indexOf(marker) + marker.length));
  };
  if (!head || lines.some(closes)) return <Parsed text={chunk} />;
  const groups: string[] = [];
  for (let i = 0; i < lines.length; i += CODE_GROUP) groups.push(lines.slice(i, i + CODE_GROUP).join("\n") + "\n");
  return (
    <pre className="md-code-block">
      <code className={head[2] ? "language-" + head[2] : undefined}>{groups}</code>
    </pre>
  );
}

// One piece, drawn again only when its own text (or the definitions it gets) changed.
const Piece = memo(function Piece({ chunk, openCode, definitions }: { chunk: string; openCode: boolean; definitions: string }) {
  if (openCode) return /^(`{3}|~{3})/.test(chunk) ? <OpenCode chunk={chunk} /> : <Parsed text={chunk} />;
  // A piece that may hold a reference gets the definitions after it (they draw nothing).
  const defined = (piece: string) => (definitions && piece.includes("[") ? piece.replace(/\n*$/, "\n\n") + definitions : piece);
  const list = listGroups(chunk);
  if (list) return <ListInGroups list={list} defined={defined} />;
  return <Parsed text={defined(chunk)} />;
});

// The text as blocks parsed apart: the ones that did not change are not parsed again. Definitions
// after a code block still open at the end would be taken as its code: that piece gets none.
function Pieces({ text, scan }: { text: string; scan: Scan }) {
  const definitions = definitionsOf(text);
  const { starts } = scan;
  return (
    <>
      {starts.map((s, i) => {
        const openCode = i === starts.length - 1 && scan.openFence;
        return <Piece key={i} chunk={text.slice(s, starts[i + 1] ?? text.length)} openCode={openCode} definitions={openCode ? "" : definitions} />;
      })}
    </>
  );
}

export function MarkdownChunks({ text }: { text: string }) {
  return <Pieces text={text} scan={scanChunks(text, 0, [])} />;
}

export function Markdown({ text }: { text: string }) {
  const scan = useScan(text);
  // Footnotes are numbered and listed by a parse of the whole text: done once the text stays still.
  const footnotes = FOOTNOTE.test(text);
  const [settled, setSettled] = useState(text);
  useEffect(() => {
    if (!footnotes || settled === text) return;
    const timer = setTimeout(() => setSettled(text), SETTLE_MS);
    return () => clearTimeout(timer);
  }, [text, settled, footnotes]);
  return <div className="md">{footnotes && settled === text ? <Parsed text={text} /> : <Pieces text={text} scan={scan} />}</div>;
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
