// The model's hands: one table of named tools, each with the description and argument text the
// model reads, and a handler that runs one backend command and turns its value into the text the
// model reads next. Every loop, the team and the capabilities view look tools up here. The
// handlers that shape a value into lines are in readers.ts, the mail and contacts scripts in
// appleScripts.ts.
import type { Commands } from "../../lib/commands";
import { contactsScript, mailReadScript, mailSendScript } from "./appleScripts";
import {
  allWindows,
  batch,
  browserUrl,
  caffeinate,
  findUiElement,
  location,
  lookHandlers,
  readIMessages,
  runningApps,
  wordCount,
  type Capture,
} from "./readers";
import { decimal, given, int, required, type Tool } from "./toolArgs";

export { appleScriptString, decimal, int, type Tool, type ToolArgs } from "./toolArgs";
export { LOCATION_LINE, LOCATION_SERVICE_URL } from "./readers";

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

// Inside the window (the client's `inShell`) the page always runs on macOS; in a browser the user
// agent decides.
export function toolPlatform(inWindow: boolean): ToolPlatform {
  const agent = (typeof navigator === "undefined" ? "" : navigator.userAgent).toLowerCase();
  if (inWindow || agent.includes("macintosh") || agent.includes("mac os")) return "macos";
  if (agent.includes("windows")) return "windows";
  return "web";
}

// ---- the table ----------------------------------------------------------------------------------

const tool = (name: string, description: string, args: string, handler: Tool["handler"]): Tool => ({ name, description, args, handler });

// Messages, files, the system's settings and the Mac's own apps.
function macTools(c: Commands): Tool[] {
  return [
    tool("send_imessage", "Send an iMessage to a contact", "to (phone/email), message (text)", async (a) =>
      c.imessageSend(a.to, a.message),
    ),
    tool("read_imessages", "Read recent iMessages, optionally from a specific contact", "from? (phone/email), limit? (number)", async (a) => readIMessages(c, a)),
    tool("shell", "Run a shell command and return output", "command (the shell command)", async (a) => c.toolRunCommand(a.command)),
    tool("read_file", "Read a file's contents", "path (file path, supports ~/)", async (a) => c.toolReadFile(a.path)),
    tool("write_file", "Write content to a file", "path, content", async (a) => c.toolWriteFile(a.path, a.content)),
    tool("list_files", "List files in a directory", "directory? (defaults to home)", async (a) => c.toolListFiles(a.directory)),
    tool("search_files", "Search for text in files (grep)", "query, file_pattern? (e.g. *.ts)", async (a) =>
      c.toolSearchCode(a.query, a.file_pattern),
    ),
    tool("spotlight", "Search files using macOS Spotlight", "query, folder? (limit search to folder)", async (a) =>
      c.spotlightSearch(a.query, a.folder),
    ),
    tool(
      "caffeinate",
      "Prevent Mac from sleeping. Use action=start or action=stop (with pid)",
      "action (start|stop), pid? (for stop), reason? (for start)",
      (a) => caffeinate(c, a),
    ),
    tool("set_volume", "Set system volume (0-100)", "level (0-100)", async (a) => c.systemVolumeSet(int(a.level))),
    tool("get_volume", "Get current system volume", "(none)", async () => `Volume: ${await c.systemVolumeGet()}%`),
    tool("battery", "Get battery status", "(none)", async () => (await c.systemBattery()).raw),
    tool("toggle_dark_mode", "Toggle macOS dark/light mode", "(none)", c.systemDarkModeToggle),
    tool("toggle_dnd", "Toggle Do Not Disturb / Focus mode", "(none)", c.systemDndToggle),
    tool("wifi", "Get current Wi-Fi network", "(none)", async () => `Connected to: ${(await c.wifiStatus()).network}`),
    tool("read_clipboard", "Read current clipboard content", "(none)", c.clipboardRead),
    tool("write_clipboard", "Copy text to clipboard", "text", async (a) => c.clipboardWrite(a.text)),
    tool("open_url", "Open a URL in the default browser", "url", async (a) => c.openUrl(a.url)),
    tool("open_app", "Launch or switch to an application", "name (app name, e.g. Safari, Slack)", async (a) => c.openApp(a.name)),
    tool("running_apps", "List currently running applications", "(none)", async () => runningApps(c)),
    tool("calendar_today", "Get today's calendar events", "(none)", c.calendarToday),
    tool("calendar_create", "Create a calendar event", "title, start (date string), end (date string), calendar? (name)", async (a) =>
      c.calendarCreateEvent(a.title, a.start, a.end, a.calendar),
    ),
    tool("list_notes", "List Apple Notes", "limit? (number)", async (a) => c.notesList(int(a.limit))),
    tool("create_note", "Create a new Apple Note", "title, body", async (a) => c.notesCreate(a.title, a.body)),
    tool("notify", "Show a macOS notification", "title, body", async (a) => c.notify(a.title, a.body)),
    tool("screenshot", "Take a screenshot of the screen", "(none)", c.screenshot),
    tool("reveal_in_finder", "Show a file in Finder", "path", async (a) => c.finderReveal(a.path)),
    tool("trash", "Move a file to Trash", "path", async (a) => c.finderTrash(a.path)),
    tool("applescript", "Run arbitrary AppleScript code (advanced)", "code (AppleScript source)", async (a) => c.scriptApplescript(a.code)),
    tool("git_status", "Get git status of a repository", "path? (repo path)", async (a) => c.toolGitStatus(a.path)),
    tool("spotify_now_playing", "Get the currently playing Spotify track", "(none)", async () => (await c.spotifyNowPlaying()).track),
    tool("spotify", "Control Spotify playback", "action (play|pause|next|previous|toggle)", async (a) => c.spotifyControl(a.action)),
    tool("spotify_search", "Search and play something on Spotify", "query (song, artist, or playlist name)", async (a) =>
      c.spotifyPlaySearch(a.query),
    ),
    tool("speak", "Read text aloud using macOS text-to-speech", "text, voice? (voice name)", async (a) => c.speak(a.text, a.voice)),
    tool("window", "Manage the frontmost window", "action (maximize|left-half|right-half|center)", async (a) => c.windowManage(a.action)),
    tool("timer", "Set a countdown timer with notification", "seconds (duration), label? (message when done)", async (a) =>
      c.setTimer(int(a.seconds), a.label),
    ),
    tool("reminders_today", "Get today's uncompleted reminders", "(none)", c.remindersToday),
    tool("create_reminder", "Create a new reminder", "title, notes? (additional details)", async (a) => c.remindersCreate(a.title, a.notes)),
    tool("kill_app", "Force-quit an unresponsive application", "name (app name)", async (a) => c.killApp(a.name)),
    tool("top_processes", "Show top CPU/memory consuming processes", "count? (number, default 10)", async (a) => c.topProcesses(int(a.count))),
    tool("disk_space", "Check disk space usage", "(none)", c.diskSpace),
    tool("image_resize", "Resize an image", "path, width (pixels), height (pixels)", async (a) =>
      c.imageResize(a.path, int(a.width), int(a.height)),
    ),
    tool("image_convert", "Convert image to another format", "path, format (jpeg|png|gif|tiff|bmp)", async (a) => c.imageConvert(a.path, a.format)),
    tool("weather", "Get current weather (no API key needed)", "location? (city name, default: auto-detect)", async (a) => c.weather(a.location)),
    tool("word_count", "Count words/characters in text or clipboard", "text? (if empty, uses clipboard)", async (a) => wordCount(c, a)),
  ];
}

// Looking at the screen and driving the mouse and keyboard; a look keeps its capture.
function screenTools(c: Commands, capture: Capture): Tool[] {
  const look = lookHandlers(c, capture);
  return [
    tool("glance", "Quick low-res look at the screen (480px). Fast, for general context: what app, what activity. Use this first.", "(none)", look.glance),
    tool("focused_look", "Medium-res screenshot (1024px). Use when you need more detail about what the user is doing.", "(none)", look.focusedLook),
    tool("look_at_screen", "High-res screenshot (1280px). Use when you need to read text, identify UI elements, or click precisely.", "(none)", look.lookAtScreen),
    tool(
      "click",
      "Click at screen coordinates (x, y). Use look_at_screen first to see where to click.",
      "x (pixels from left), y (pixels from top), button? (left|right|double)",
      (a) => c.mouseClick(decimal(a.x), decimal(a.y), a.button),
    ),
    tool("move_mouse", "Move the mouse cursor to coordinates without clicking", "x, y", async (a) => c.mouseMove(decimal(a.x), decimal(a.y))),
    tool("type_text", "Type text at the current cursor position. Fast — uses clipboard+paste for speed.", "text (what to type)", async (a) =>
      c.keyType(a.text),
    ),
    tool("press_key", "Press a key or combo: enter, tab, escape, cmd+c, cmd+v, cmd+shift+s, etc.", "key (key combo string)", async (a) =>
      c.keyPress(a.key),
    ),
    tool(
      "scroll_screen",
      "Scroll the screen in a direction",
      "direction (up|down|left|right), amount? (scroll ticks, default 3), x? y? (position)",
      (a) => c.scroll(decimal(a.x), decimal(a.y), a.direction, int(a.amount)),
    ),
    tool("drag", "Click and drag from one point to another", "x1, y1 (start), x2, y2 (end)", async (a) =>
      c.mouseDrag(decimal(a.x1), decimal(a.y1), decimal(a.x2), decimal(a.y2)),
    ),
    tool(
      "find_ui_element",
      "Find a UI element by description in an app (uses Accessibility API, no vision needed)",
      "app (app name), description (what to find, e.g. 'search field', 'save button')",
      (a) => findUiElement(c, a),
    ),
    tool("frontmost_app", "Get the name of the currently active application", "(none)", c.frontmostApp),
    tool("browser_url", "Get the URL of the active browser tab (Safari, Chrome, Arc, etc.)", "(none)", async () => browserUrl(c)),
    tool("all_windows", "List all open windows across all apps (titles, positions, sizes)", "(none)", async () => allWindows(c)),
    tool(
      "batch",
      "Execute a fast sequence of mouse/keyboard actions in one call. For human-speed automation.",
      "actions (JSON array of {type,x,y,text,key,direction,amount,delay_ms})",
      (a) => batch(c, a),
    ),
  ];
}

// People: contacts, mail and WhatsApp, and where the Mac is.
function contactTools(c: Commands): Tool[] {
  return [
    tool("contacts_search", "Search Apple Contacts by name, phone, or email — look up a person", "query (name, partial name, phone, or email)", async (a) =>
      c.scriptApplescript(contactsScript(required(a, "query"))),
    ),
    tool("mail_read", "Read recent emails from Apple Mail — check inbox", "limit? (number, default 5), from? (sender filter)", async (a) =>
      c.scriptApplescript(mailReadScript(int(a.limit) ?? 5, a.from)),
    ),
    tool("mail_send", "Send an email via Apple Mail", "to (email address), subject, body", async (a) =>
      c.scriptApplescript(mailSendScript(required(a, "to"), given(a, "subject") ?? "", given(a, "body") ?? "")),
    ),
    tool("read_whatsapp", "Read recent WhatsApp messages", "(none)", c.whatsappRead),
    tool("send_whatsapp", "Send a WhatsApp message", "to (phone number or name), message", async (a) => c.whatsappSend(a.to, a.message)),
    tool("location_get", "Get current location — city, country, lat/lng", "(none)", async () => location(c)),
  ];
}

// The table in the order the model reads it.
function toolList(c: Commands, capture: Capture): readonly Tool[] {
  return [...macTools(c), ...screenTools(c, capture), ...contactTools(c)];
}

export interface ToolTable {
  tools: readonly Tool[];
  // After the alias table, a name is a registry key or unknown.
  find(name: string): Tool | undefined;
  // The last capture, waiting for the tag loop's next follow-up to carry it to the model; taken once.
  takePendingScreenshot(): string | null;
}

// `c` sends the handlers' commands: the page's own wrappers over its command client.
export function createToolTable(c: Commands): ToolTable {
  let pendingScreenshot: string | null = null;
  const tools = toolList(c, async (width) => {
    pendingScreenshot = await c.screenCapture(width);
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
// No handler of this table ever runs: it is read for its names and texts only.
const DESCRIBED = toolList({} as Commands, async () => undefined).map(({ name, description, args }) => ({ name, description, args }));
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
