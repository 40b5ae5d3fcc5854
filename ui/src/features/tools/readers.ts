// The handlers whose answer is more than a command's text: each shapes a command's value (a list,
// a record) into the lines the model reads, or runs more than one command.
import { commands as c } from "../../lib/commands";
import { asJson, asText, field } from "../../lib/values";
import { int, type ToolArgs } from "./toolArgs";

export async function readIMessages(a: ToolArgs): Promise<string> {
  const rows = asJson(await c.imessageRead(a.from, int(a.limit)));
  if (!Array.isArray(rows)) return asText(rows);
  return rows
    .map((m) => `[${asText(field(m, "date"))}] ${field(m, "is_from_me") === true ? "Me" : asText(field(m, "sender"))}: ${asText(field(m, "text"))}`)
    .join("\n");
}

export async function caffeinate(a: ToolArgs): Promise<string> {
  if (a.action === "stop" && a.pid !== undefined && a.pid !== "") return asText(await c.caffeinateStop(int(a.pid)));
  const pid = asText(await c.caffeinateStart(a.reason));
  return `Caffeinate started (pid ${pid}). Mac will not sleep. Use action=stop pid=${pid} to re-enable.`;
}

export async function runningApps(): Promise<string> {
  const names = asJson(await c.listRunningApps());
  return Array.isArray(names) ? names.map(asText).join(", ") : asText(names);
}

export async function wordCount(a: ToolArgs): Promise<string> {
  const counts = await c.wordCount(a.text);
  return `${asText(field(counts, "words"))} words, ${asText(field(counts, "characters"))} characters, ${asText(field(counts, "lines"))} lines`;
}

// A capture keeps its image for the tag loop's next follow-up (the table's pending screenshot).
export type Capture = (width: number) => Promise<void>;

// The three looks at the screen, from a quick glance to the resolution for precise clicks.
export function lookHandlers(capture: Capture) {
  return {
    async glance(): Promise<string> {
      await capture(480);
      const app = asText(await c.frontmostApp());
      return `Quick glance captured (480px). Frontmost app: ${app}. Analyze to understand the general context.`;
    },
    async focusedLook(): Promise<string> {
      await capture(1024);
      const app = asText(await c.frontmostApp());
      return `Focused screenshot captured (1024px). Frontmost app: ${app}. Analyze for specific details.`;
    },
    async lookAtScreen(): Promise<string> {
      await capture(1280);
      const size = asJson(await c.screenSize());
      const [width, height] = Array.isArray(size) ? size : [field(size, "width"), field(size, "height")];
      const app = asText(await c.frontmostApp());
      return `High-res screenshot captured (${asText(width)}x${asText(height)} scaled to 1280px). Frontmost app: ${app}. Analyze to decide your next action.`;
    },
  };
}

export async function findUiElement(a: ToolArgs): Promise<string> {
  const found = asJson(await c.findElement(a.app, a.description));
  if (!Array.isArray(found) || found.length === 0) return "No matching elements found";
  const round = (v: unknown) => String(Math.round(Number(v)));
  return found
    .map(
      (e) =>
        `${asText(field(e, "role"))} "${asText(field(e, "name"))}" at (${round(field(e, "x"))}, ${round(field(e, "y"))}) [${asText(field(e, "width"))}x${asText(field(e, "height"))}]`,
    )
    .join("\n");
}

export async function browserUrl(): Promise<string> {
  const url = asText(await c.getActiveUrl());
  return url || "No browser URL detected (frontmost app may not be a browser)";
}

export async function allWindows(): Promise<string> {
  const windows = asJson(await c.listAllWindows());
  if (!Array.isArray(windows) || windows.length === 0) return "No windows found";
  return windows
    .map(
      (w) =>
        `${asText(field(w, "app"))}: "${asText(field(w, "title"))}" at (${asText(field(w, "x"))},${asText(field(w, "y"))}) ${asText(field(w, "width"))}x${asText(field(w, "height"))}`,
    )
    .join("\n");
}

export async function batch(a: ToolArgs): Promise<string> {
  const actions = JSON.parse(a.actions ?? "") as unknown;
  return asText(await c.batchActions(actions as unknown[]));
}

// The public service that answers a rough position for the machine's address.
export const LOCATION_SERVICE_URL = "https://ipapi.co/json/";

export const LOCATION_LINE =
  "whereami 2>/dev/null || curl -s " +
  LOCATION_SERVICE_URL +
  ` | python3 -c "import sys, json; d = json.load(sys.stdin); print(' '.join(str(d.get(k) if d.get(k) is not None else '?') for k in ('city', 'country_name', 'latitude', 'longitude')))"`;

export async function location(): Promise<string> {
  try {
    const out = asText(await c.toolRunCommand(LOCATION_LINE)).trim();
    return out || "Location unavailable";
  } catch {
    // The location is a courtesy for the answer; its failure is said in the text.
    return "Location unavailable";
  }
}
