// Assistant text as Markdown (with tables and strike-through). Raw HTML in a reply stays text,
// and only http, https and mailto links are followed; anything else renders as an inert label.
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

export function Markdown({ text }: { text: string }) {
  return (
    <div className="md">
      <ReactMarkdown remarkPlugins={[remarkGfm]} skipHtml={false} urlTransform={safeUrl} components={components}>
        {text}
      </ReactMarkdown>
    </div>
  );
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
