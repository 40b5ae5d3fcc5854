// The handlers whose answer is more than a command's text: each shapes a command's value (a list,
// a record) into the lines the model reads, or runs more than one command.
import type { Commands } from "../../lib/commands";
import { asJson, asText, field } from "../../lib/values";
import { given, int, type ToolArgs } from "./toolArgs";

export async function readIMessages(c: Commands, a: ToolArgs): Promise<string> {
  const rows = await c.imessageRead(a.from, int(a.limit));
  return rows.map((m) => `[${m.date}] ${m.is_from_me ? "Me" : m.sender}: ${m.text}`).join("\n");
}

export async function caffeinate(c: Commands, a: ToolArgs): Promise<string> {
  const pid = given(a, "pid");
  if (a.action === "stop" && pid !== undefined && pid !== "") return c.caffeinateStop(int(pid));
  const started = await c.caffeinateStart(a.reason);
  return `Caffeinate started (pid ${started}). Mac will not sleep. Use action=stop pid=${started} to re-enable.`;
}

export async function runningApps(c: Commands): Promise<string> {
  return (await c.listRunningApps()).join(", ");
}

export async function wordCount(c: Commands, a: ToolArgs): Promise<string> {
  const { words, characters, lines } = await c.wordCount(a.text);
  return `${words} words, ${characters} characters, ${lines} lines`;
}

// A capture keeps its image for the tag loop's next follow-up (the table's pending screenshot).
export type Capture = (width: number) => Promise<void>;

// The three looks at the screen, from a quick glance to the resolution for precise clicks.
export function lookHandlers(c: Commands, capture: Capture) {
  return {
    async glance(): Promise<string> {
      await capture(480);
      const app = await c.frontmostApp();
      return `Quick glance captured (480px). Frontmost app: ${app}. Analyze to understand the general context.`;
    },
    async focusedLook(): Promise<string> {
      await capture(1024);
      const app = await c.frontmostApp();
      return `Focused screenshot captured (1024px). Frontmost app: ${app}. Analyze for specific details.`;
    },
    async lookAtScreen(): Promise<string> {
      await capture(1280);
      const [width, height] = await c.screenSize();
      const app = await c.frontmostApp();
      return `High-res screenshot captured (${width}x${height} scaled to 1280px). Frontmost app: ${app}. Analyze to decide your next action.`;
    },
  };
}

export async function findUiElement(c: Commands, a: ToolArgs): Promise<string> {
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

export async function browserUrl(c: Commands): Promise<string> {
  const url = await c.getActiveUrl();
  return url || "No browser URL detected (frontmost app may not be a browser)";
}

export async function allWindows(c: Commands): Promise<string> {
  const windows = asJson(await c.listAllWindows());
  if (!Array.isArray(windows) || windows.length === 0) return "No windows found";
  return windows
    .map(
      (w) =>
        `${asText(field(w, "app"))}: "${asText(field(w, "title"))}" at (${asText(field(w, "x"))},${asText(field(w, "y"))}) ${asText(field(w, "width"))}x${asText(field(w, "height"))}`,
    )
    .join("\n");
}

export async function batch(c: Commands, a: ToolArgs): Promise<string> {
  const actions = JSON.parse(given(a, "actions") ?? "") as unknown;
  return c.batchActions(actions as unknown[]);
}

// The public service that answers a rough position for the machine's address.
export const LOCATION_SERVICE_URL = "https://ipapi.co/json/";

export const LOCATION_LINE =
  "whereami 2>/dev/null || curl -s " +
  LOCATION_SERVICE_URL +
  ` | python3 -c "import sys, json; d = json.load(sys.stdin); print(' '.join(str(d.get(k) if d.get(k) is not None else '?') for k in ('city', 'country_name', 'latitude', 'longitude')))"`;

export async function location(c: Commands): Promise<string> {
  try {
    const out = (await c.toolRunCommand(LOCATION_LINE)).trim();
    return out || "Location unavailable";
  } catch {
    // The location is a courtesy for the answer; its failure is said in the text.
    return "Location unavailable";
  }
}
