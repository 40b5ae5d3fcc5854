// The model's hands: one table of named tools, each with the description and argument text the
// model reads, and a handler that runs one backend command and turns its value into the text the
// model reads next. Every loop, the team and the capabilities view look tools up here.
import { commands as c } from "../../lib/commands";
import { asJson, asText, field } from "../../lib/values";

export type ToolArgs = Record<string, string>;

export interface Tool {
  name: string;
  description: string;
  args: string;
  handler: (args: ToolArgs) => Promise<string>;
}

// The two native tool names that differ from registry names.
export const ALIASES: Record<string, string> = { run_command: "shell", search_code: "search_files" };

export function resolveName(name: string): string {
  return Object.prototype.hasOwnProperty.call(ALIASES, name) ? ALIASES[name] : name;
}

export const MACOS_ONLY = [
  "send_imessage",
  "read_imessages",
  "applescript",
  "run_applescript",
  "calendar_today",
  "calendar_create",
  "notes_list",
  "notes_create",
  "reminders_today",
  "reminders_create",
  "observer_start",
  "observer_stop",
  "relay_configure",
  "relay_status",
  "computer_action",
  "imessage_monitor",
] as const;

// ---- platform -----------------------------------------------------------------------------------

export type ToolPlatform = "macos" | "windows" | "web";

// Inside the window the page always runs on macOS; in a browser the user agent decides.
export function toolPlatform(): ToolPlatform {
  const inWindow = typeof window !== "undefined" && window.__QUOR__ !== undefined;
  const agent = (typeof navigator === "undefined" ? "" : navigator.userAgent).toLowerCase();
  if (inWindow || agent.includes("macintosh") || agent.includes("mac os")) return "macos";
  if (agent.includes("windows")) return "windows";
  return "web";
}

// ---- argument and result helpers ----------------------------------------------------------------

// Whole numbers: absent, empty or unparsable is null, so the command's own default (or refusal)
// applies.
export function int(value: string | undefined): number | null {
  if (value === undefined || value.trim() === "") return null;
  const n = Number.parseInt(value, 10);
  return Number.isNaN(n) ? null : n;
}

export function decimal(value: string | undefined): number | null {
  if (value === undefined || value.trim() === "") return null;
  const n = Number.parseFloat(value);
  return Number.isNaN(n) ? null : n;
}

// A text placed inside an AppleScript string literal can never end it.
export function appleScriptString(text: string): string {
  return '"' + text.replace(/\\/g, "\\\\").replace(/"/g, '\\"') + '"';
}

function required(args: ToolArgs, key: string): string {
  const value = args[key];
  if (value === undefined || value === "") throw new Error(`Missing required argument: ${key}`);
  return value;
}

const plain = (run: () => Promise<unknown>) => async () => asText(await run());

// ---- capture tools ------------------------------------------------------------------------------

// A capture keeps its image for the tag loop's next follow-up (the table's pending screenshot).
type Capture = (width: number) => Promise<void>;

// ---- AppleScript tools --------------------------------------------------------------------------

function contactsScript(query: string): string {
  const q = appleScriptString(query);
  return [
    'tell application "Contacts"',
    "  set output to {}",
    "  repeat with p in every person",
    `    if name of p contains ${q} then`,
    "      set phoneList to (value of phones of p) as text",
    "      set mailList to (value of emails of p) as text",
    '      set end of output to (name of p) & " | phones: " & phoneList & " | email: " & mailList',
    "    end if",
    "  end repeat",
    `  if (count of output) is 0 then return "No contacts found for: " & ${q}`,
    "  return output as text",
    "end tell",
  ].join("\n");
}

function mailReadScript(limit: number, from: string | undefined): string {
  const source = from !== undefined && from !== "" ? `(messages of inbox whose sender contains ${appleScriptString(from)})` : "(messages of inbox)";
  return [
    'tell application "Mail"',
    `  set found to ${source}`,
    '  set output to ""',
    "  set n to count of found",
    `  if n > ${limit} then set n to ${limit}`,
    "  repeat with i from 1 to n",
    "    set m to item i of found",
    '    set output to output & "From: " & (sender of m) & linefeed & "Subject: " & (subject of m) & linefeed & "Date: " & ((date received of m) as text) & linefeed & "---" & linefeed',
    "  end repeat",
    '  if output is "" then return "No messages found"',
    "  return output",
    "end tell",
  ].join("\n");
}

function mailSendScript(to: string, subject: string, body: string): string {
  const address = appleScriptString(to);
  return [
    'tell application "Mail"',
    `  set newMessage to make new outgoing message with properties {subject:${appleScriptString(subject)}, content:${appleScriptString(body)}, visible:false}`,
    "  tell newMessage",
    `    make new to recipient at end of to recipients with properties {address:${address}}`,
    "    send",
    "  end tell",
    "end tell",
    `return "Email sent to " & ${address}`,
  ].join("\n");
}

// ---- location -----------------------------------------------------------------------------------

// The public service that answers a rough position for the machine's address.
export const LOCATION_SERVICE_URL = "https://ipapi.co/json/";

export const LOCATION_LINE =
  "whereami 2>/dev/null || curl -s " +
  LOCATION_SERVICE_URL +
  ` | python3 -c "import sys, json; d = json.load(sys.stdin); print(' '.join(str(d.get(k) if d.get(k) is not None else '?') for k in ('city', 'country_name', 'latitude', 'longitude')))"`;

async function location(): Promise<string> {
  try {
    const out = asText(await c.toolRunCommand(LOCATION_LINE)).trim();
    return out || "Location unavailable";
  } catch {
    // The location is a courtesy for the answer; its failure is said in the text.
    return "Location unavailable";
  }
}

// ---- the table ----------------------------------------------------------------------------------

const tool = (name: string, description: string, args: string, handler: Tool["handler"]): Tool => ({ name, description, args, handler });

function toolList(capture: Capture): readonly Tool[] {
  return [
    tool("send_imessage", "Send an iMessage to a contact", "to (phone/email), message (text)", async (a) =>
      asText(await c.imessageSend(a.to, a.message)),
    ),
    tool("read_imessages", "Read recent iMessages, optionally from a specific contact", "from? (phone/email), limit? (number)", async (a) => {
      const rows = asJson(await c.imessageRead(a.from, int(a.limit)));
      if (!Array.isArray(rows)) return asText(rows);
      return rows
        .map((m) => `[${asText(field(m, "date"))}] ${field(m, "is_from_me") === true ? "Me" : asText(field(m, "sender"))}: ${asText(field(m, "text"))}`)
        .join("\n");
    }),
    tool("shell", "Run a shell command and return output", "command (the shell command)", async (a) => asText(await c.toolRunCommand(a.command))),
    tool("read_file", "Read a file's contents", "path (file path, supports ~/)", async (a) => asText(await c.toolReadFile(a.path))),
    tool("write_file", "Write content to a file", "path, content", async (a) => asText(await c.toolWriteFile(a.path, a.content))),
    tool("list_files", "List files in a directory", "directory? (defaults to home)", async (a) => asText(await c.toolListFiles(a.directory))),
    tool("search_files", "Search for text in files (grep)", "query, file_pattern? (e.g. *.ts)", async (a) =>
      asText(await c.toolSearchCode(a.query, a.file_pattern)),
    ),
    tool("spotlight", "Search files using macOS Spotlight", "query, folder? (limit search to folder)", async (a) =>
      asText(await c.spotlightSearch(a.query, a.folder)),
    ),
    tool(
      "caffeinate",
      "Prevent Mac from sleeping. Use action=start or action=stop (with pid)",
      "action (start|stop), pid? (for stop), reason? (for start)",
      async (a) => {
        if (a.action === "stop" && a.pid !== undefined && a.pid !== "") return asText(await c.caffeinateStop(int(a.pid)));
        const pid = asText(await c.caffeinateStart(a.reason));
        return `Caffeinate started (pid ${pid}). Mac will not sleep. Use action=stop pid=${pid} to re-enable.`;
      },
    ),
    tool("set_volume", "Set system volume (0-100)", "level (0-100)", async (a) => asText(await c.systemVolumeSet(int(a.level)))),
    tool("get_volume", "Get current system volume", "(none)", async () => `Volume: ${asText(await c.systemVolumeGet())}%`),
    tool("battery", "Get battery status", "(none)", async () => asText(field(await c.systemBattery(), "raw"))),
    tool("toggle_dark_mode", "Toggle macOS dark/light mode", "(none)", plain(c.systemDarkModeToggle)),
    tool("toggle_dnd", "Toggle Do Not Disturb / Focus mode", "(none)", plain(c.systemDndToggle)),
    tool("wifi", "Get current Wi-Fi network", "(none)", async () => `Connected to: ${asText(field(await c.wifiStatus(), "network"))}`),
    tool("read_clipboard", "Read current clipboard content", "(none)", plain(c.clipboardRead)),
    tool("write_clipboard", "Copy text to clipboard", "text", async (a) => asText(await c.clipboardWrite(a.text))),
    tool("open_url", "Open a URL in the default browser", "url", async (a) => asText(await c.openUrl(a.url))),
    tool("open_app", "Launch or switch to an application", "name (app name, e.g. Safari, Slack)", async (a) => asText(await c.openApp(a.name))),
    tool("running_apps", "List currently running applications", "(none)", async () => {
      const names = asJson(await c.listRunningApps());
      return Array.isArray(names) ? names.map(asText).join(", ") : asText(names);
    }),
    tool("calendar_today", "Get today's calendar events", "(none)", plain(c.calendarToday)),
    tool("calendar_create", "Create a calendar event", "title, start (date string), end (date string), calendar? (name)", async (a) =>
      asText(await c.calendarCreateEvent(a.title, a.start, a.end, a.calendar)),
    ),
    tool("list_notes", "List Apple Notes", "limit? (number)", async (a) => asText(await c.notesList(int(a.limit)))),
    tool("create_note", "Create a new Apple Note", "title, body", async (a) => asText(await c.notesCreate(a.title, a.body))),
    tool("notify", "Show a macOS notification", "title, body", async (a) => asText(await c.notify(a.title, a.body))),
    tool("screenshot", "Take a screenshot of the screen", "(none)", plain(c.screenshot)),
    tool("reveal_in_finder", "Show a file in Finder", "path", async (a) => asText(await c.finderReveal(a.path))),
    tool("trash", "Move a file to Trash", "path", async (a) => asText(await c.finderTrash(a.path))),
    tool("applescript", "Run arbitrary AppleScript code (advanced)", "code (AppleScript source)", async (a) => asText(await c.scriptApplescript(a.code))),
    tool("git_status", "Get git status of a repository", "path? (repo path)", async (a) => asText(await c.toolGitStatus(a.path))),
    tool("spotify_now_playing", "Get the currently playing Spotify track", "(none)", async () => asText(field(await c.spotifyNowPlaying(), "track"))),
    tool("spotify", "Control Spotify playback", "action (play|pause|next|previous|toggle)", async (a) => asText(await c.spotifyControl(a.action))),
    tool("spotify_search", "Search and play something on Spotify", "query (song, artist, or playlist name)", async (a) =>
      asText(await c.spotifyPlaySearch(a.query)),
    ),
    tool("speak", "Read text aloud using macOS text-to-speech", "text, voice? (voice name)", async (a) => asText(await c.speak(a.text, a.voice))),
    tool("window", "Manage the frontmost window", "action (maximize|left-half|right-half|center)", async (a) => asText(await c.windowManage(a.action))),
    tool("timer", "Set a countdown timer with notification", "seconds (duration), label? (message when done)", async (a) =>
      asText(await c.setTimer(int(a.seconds), a.label)),
    ),
    tool("reminders_today", "Get today's uncompleted reminders", "(none)", plain(c.remindersToday)),
    tool("create_reminder", "Create a new reminder", "title, notes? (additional details)", async (a) => asText(await c.remindersCreate(a.title, a.notes))),
    tool("kill_app", "Force-quit an unresponsive application", "name (app name)", async (a) => asText(await c.killApp(a.name))),
    tool("top_processes", "Show top CPU/memory consuming processes", "count? (number, default 10)", async (a) => asText(await c.topProcesses(int(a.count)))),
    tool("disk_space", "Check disk space usage", "(none)", plain(c.diskSpace)),
    tool("image_resize", "Resize an image", "path, width (pixels), height (pixels)", async (a) =>
      asText(await c.imageResize(a.path, int(a.width), int(a.height))),
    ),
    tool("image_convert", "Convert image to another format", "path, format (jpeg|png|gif|tiff|bmp)", async (a) => asText(await c.imageConvert(a.path, a.format))),
    tool("weather", "Get current weather (no API key needed)", "location? (city name, default: auto-detect)", async (a) => asText(await c.weather(a.location))),
    tool("word_count", "Count words/characters in text or clipboard", "text? (if empty, uses clipboard)", async (a) => {
      const counts = await c.wordCount(a.text);
      return `${asText(field(counts, "words"))} words, ${asText(field(counts, "characters"))} characters, ${asText(field(counts, "lines"))} lines`;
    }),
    tool(
      "glance",
      "Quick low-res look at the screen (480px). Fast, for general context: what app, what activity. Use this first.",
      "(none)",
      async () => {
        await capture(480);
        const app = asText(await c.frontmostApp());
        return `Quick glance captured (480px). Frontmost app: ${app}. Analyze to understand the general context.`;
      },
    ),
    tool("focused_look", "Medium-res screenshot (1024px). Use when you need more detail about what the user is doing.", "(none)", async () => {
      await capture(1024);
      const app = asText(await c.frontmostApp());
      return `Focused screenshot captured (1024px). Frontmost app: ${app}. Analyze for specific details.`;
    }),
    tool(
      "look_at_screen",
      "High-res screenshot (1280px). Use when you need to read text, identify UI elements, or click precisely.",
      "(none)",
      async () => {
        await capture(1280);
        const size = asJson(await c.screenSize());
        const [width, height] = Array.isArray(size) ? size : [field(size, "width"), field(size, "height")];
        const app = asText(await c.frontmostApp());
        return `High-res screenshot captured (${asText(width)}x${asText(height)} scaled to 1280px). Frontmost app: ${app}. Analyze to decide your next action.`;
      },
    ),
    tool(
      "click",
      "Click at screen coordinates (x, y). Use look_at_screen first to see where to click.",
      "x (pixels from left), y (pixels from top), button? (left|right|double)",
      async (a) => asText(await c.mouseClick(decimal(a.x), decimal(a.y), a.button)),
    ),
    tool("move_mouse", "Move the mouse cursor to coordinates without clicking", "x, y", async (a) => asText(await c.mouseMove(decimal(a.x), decimal(a.y)))),
    tool("type_text", "Type text at the current cursor position. Fast — uses clipboard+paste for speed.", "text (what to type)", async (a) =>
      asText(await c.keyType(a.text)),
    ),
    tool("press_key", "Press a key or combo: enter, tab, escape, cmd+c, cmd+v, cmd+shift+s, etc.", "key (key combo string)", async (a) =>
      asText(await c.keyPress(a.key)),
    ),
    tool(
      "scroll_screen",
      "Scroll the screen in a direction",
      "direction (up|down|left|right), amount? (scroll ticks, default 3), x? y? (position)",
      async (a) => asText(await c.scroll(decimal(a.x), decimal(a.y), a.direction, int(a.amount))),
    ),
    tool("drag", "Click and drag from one point to another", "x1, y1 (start), x2, y2 (end)", async (a) =>
      asText(await c.mouseDrag(decimal(a.x1), decimal(a.y1), decimal(a.x2), decimal(a.y2))),
    ),
    tool(
      "find_ui_element",
      "Find a UI element by description in an app (uses Accessibility API, no vision needed)",
      "app (app name), description (what to find, e.g. 'search field', 'save button')",
      async (a) => {
        const found = asJson(await c.findElement(a.app, a.description));
        if (!Array.isArray(found) || found.length === 0) return "No matching elements found";
        const round = (v: unknown) => String(Math.round(Number(v)));
        return found
          .map(
            (e) =>
              `${asText(field(e, "role"))} "${asText(field(e, "name"))}" at (${round(field(e, "x"))}, ${round(field(e, "y"))}) [${asText(field(e, "width"))}x${asText(field(e, "height"))}]`,
          )
          .join("\n");
      },
    ),
    tool("frontmost_app", "Get the name of the currently active application", "(none)", plain(c.frontmostApp)),
    tool("browser_url", "Get the URL of the active browser tab (Safari, Chrome, Arc, etc.)", "(none)", async () => {
      const url = asText(await c.getActiveUrl());
      return url || "No browser URL detected (frontmost app may not be a browser)";
    }),
    tool("all_windows", "List all open windows across all apps (titles, positions, sizes)", "(none)", async () => {
      const windows = asJson(await c.listAllWindows());
      if (!Array.isArray(windows) || windows.length === 0) return "No windows found";
      return windows
        .map(
          (w) =>
            `${asText(field(w, "app"))}: "${asText(field(w, "title"))}" at (${asText(field(w, "x"))},${asText(field(w, "y"))}) ${asText(field(w, "width"))}x${asText(field(w, "height"))}`,
        )
        .join("\n");
    }),
    tool(
      "batch",
      "Execute a fast sequence of mouse/keyboard actions in one call. For human-speed automation.",
      "actions (JSON array of {type,x,y,text,key,direction,amount,delay_ms})",
      async (a) => {
        const actions = JSON.parse(a.actions ?? "") as unknown;
        return asText(await c.batchActions(actions as unknown[]));
      },
    ),
    tool("contacts_search", "Search Apple Contacts by name, phone, or email — look up a person", "query (name, partial name, phone, or email)", async (a) =>
      asText(await c.scriptApplescript(contactsScript(required(a, "query")))),
    ),
    tool("mail_read", "Read recent emails from Apple Mail — check inbox", "limit? (number, default 5), from? (sender filter)", async (a) =>
      asText(await c.scriptApplescript(mailReadScript(int(a.limit) ?? 5, a.from))),
    ),
    tool("mail_send", "Send an email via Apple Mail", "to (email address), subject, body", async (a) =>
      asText(await c.scriptApplescript(mailSendScript(required(a, "to"), a.subject ?? "", a.body ?? ""))),
    ),
    tool("read_whatsapp", "Read recent WhatsApp messages", "(none)", plain(c.whatsappRead)),
    tool("send_whatsapp", "Send a WhatsApp message", "to (phone number or name), message", async (a) => asText(await c.whatsappSend(a.to, a.message))),
    tool("location_get", "Get current location — city, country, lat/lng", "(none)", location),
  ];
}

export interface ToolTable {
  tools: readonly Tool[];
  // After the alias table, a name is a registry key or unknown.
  find(name: string): Tool | undefined;
  // The last capture, waiting for the tag loop's next follow-up to carry it to the model; taken once.
  takePendingScreenshot(): string | null;
}

export function createToolTable(): ToolTable {
  let pendingScreenshot: string | null = null;
  const tools = toolList(async (width) => {
    pendingScreenshot = asText(await c.screenCapture(width));
  });
  const byName = new Map(tools.map((t) => [t.name, t]));
  return {
    tools,
    find: (name) => byName.get(resolveName(name)),
    takePendingScreenshot() {
      const shot = pendingScreenshot;
      pendingScreenshot = null;
      return shot;
    },
  };
}

// The names and texts the model reads, the same for every table.
const DESCRIBED = toolList(async () => undefined).map(({ name, description, args }) => ({ name, description, args }));
const NAMES = new Set(DESCRIBED.map((t) => t.name));

export function isToolName(name: string): boolean {
  return NAMES.has(resolveName(name));
}

// The arguments a tool's text names: the word that opens each comma-separated entry, outside the
// explanations in parentheses ("x? y? (position)" names x).
function argumentNames(args: string): string[] {
  return args
    .replace(/\([^)]*\)/g, "")
    .split(",")
    .map((entry) => /^\s*([A-Za-z_][A-Za-z0-9_]*)/.exec(entry)?.[1])
    .filter((name): name is string => name !== undefined);
}
const ARGUMENTS = new Map(DESCRIBED.map((t) => [t.name, new Set(argumentNames(t.args))]));

export function takesArgument(tool: string, argument: string): boolean {
  return ARGUMENTS.get(resolveName(tool))?.has(argument) ?? false;
}

export function registryTools(): { name: string; description: string; args: string }[] {
  return DESCRIBED.map((t) => ({ ...t }));
}
