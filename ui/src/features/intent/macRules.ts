// The rules of the Mac's everyday asks, in the table's order: messages and the day, music and
// sound, then the Mac's own settings, apps and files.
import { ToolRefused } from "./frame";
import { removeWords } from "./patterns";
import { rule, type Rule } from "./rule";
import { messageRows, settled, withDates, withoutDates } from "./ruleValues";
import { sendIMessage } from "./sendRule";

function timerOf(text: string): { seconds: number; label: string } {
  let seconds = 300;
  const duration = /(\d+)\s*(min|minute|sec|second|hour)/i.exec(text);
  if (duration) {
    const n = Number.parseInt(duration[1], 10);
    const unit = duration[2].toLowerCase();
    seconds = unit.startsWith("hour") ? n * 3600 : unit.startsWith("min") ? n * 60 : n;
  }
  const label = /(?:for|called|named)\s+"?([^"]*)/i.exec(text)?.[1]?.trim();
  return { seconds, label: label ? label : "Timer done!" };
}

export const DAY_RULES: readonly Rule[] = [
  rule(
    "read_imessages",
    "Reading your iMessages...",
    [
      String.raw`\b(read|check|show|get|see)\b.*(imessage|imessages|message|messages|texts?|sms)\b`,
      String.raw`\b(unread|latest|recent|new)\b.*(message|messages|texts?)\b`,
      String.raw`\bmy\s+(messages?|texts?|imessages?)\b`,
    ],
    async (text, ctx) => {
      const from = /from\s+(\w+)/i.exec(text)?.[1];
      const args: Record<string, string> = { limit: "10", ...(from ? { from } : {}) };
      const rows = messageRows(await ctx.use("read_imessages", args, () => ctx.wrappers.imessageRead(from, 10)));
      return rows.length ? withDates(rows) : "No recent messages found.";
    },
  ),
  rule(
    "send_imessage",
    "Preparing to send a message...",
    [
      String.raw`\b(send|text|message)\b.*\b(to|for)\b`,
      String.raw`\b(say|tell)\s+(hi|hello|hey|thanks|goodbye)\s+(to)\b`,
      String.raw`\b(say|tell)\s+\w+\s+(to|that)\b`,
      String.raw`\bsay\s+hi\s+to\b`,
    ],
    sendIMessage,
  ),
  rule(
    "weather",
    "Checking the weather...",
    [String.raw`\b(weather|temperature|forecast|how.*(hot|cold|warm))\b`, String.raw`\bwhat.*weather\b`],
    async (text, ctx) => {
      const location = /(?:weather|forecast|temperature)\s+(?:in|for|at)\s+(.+?)(?:\?|$)/i.exec(text)?.[1]?.trim();
      return ctx.use("weather", location ? { location } : {}, () => ctx.wrappers.weather(location));
    },
  ),
  rule(
    "system_health",
    "Checking system status...",
    [String.raw`\b(battery|charge|power)\b`, String.raw`\b(system|mac|computer)\s*(health|status|check|info)\b`, String.raw`how.*\b(mac|computer|system)\b.*doing`],
    async (_text, ctx) => {
      const [battery, wifi, disk] = await Promise.all([
        settled(ctx.use("battery", {}, () => ctx.wrappers.systemBattery())),
        settled(ctx.use("wifi", {}, () => ctx.wrappers.wifiStatus())),
        settled(ctx.use("disk_space", {}, () => ctx.wrappers.diskSpace())),
      ]);
      const parts: string[] = [];
      if (battery.ok) parts.push(`Battery: ${battery.value.raw}`);
      if (wifi.ok) parts.push(`Wi-Fi: ${wifi.value.network}`);
      if (disk.ok) parts.push(`Disk: ${disk.value}`);
      return parts.join("\n\n");
    },
  ),
  rule(
    "calendar_today",
    "Checking your calendar...",
    [
      String.raw`\b(calendar|schedule|events?|meetings?|agenda)\b.*\b(today|tomorrow|this week)\b`,
      String.raw`\bwhat.*(on|in)\s*(my)?\s*(calendar|schedule)\b`,
      String.raw`\b(my|today'?s?)\s*(calendar|schedule|events?|meetings?|agenda)\b`,
    ],
    async (_text, ctx) => ctx.use("calendar_today", {}, () => ctx.wrappers.calendarToday()),
  ),
];

export const SOUND_RULES: readonly Rule[] = [
  rule(
    "spotify_search",
    "Searching Spotify...",
    [String.raw`\b(play|put on|listen|queue)\b.*\b(music|song|spotify|track|album|playlist)\b`, String.raw`\b(play|put on)\s+(?:some\s+)?(.+?)(?:\s+on\s+spotify)?$`],
    async (text, ctx) => {
      const rest = removeWords(text, ["play", "put on", "listen to", "on spotify", "please", "some"]);
      const query = rest.length > 2 ? rest : "chill lo-fi beats";
      return ctx.use("spotify_search", { query }, () => ctx.wrappers.spotifyPlaySearch(query));
    },
  ),
  rule(
    "spotify_now_playing",
    "Checking Spotify...",
    [String.raw`\b(what'?s?|which)\b.*(playing|listening|on spotify|current.*(song|track))\b`, String.raw`\bnow\s*playing\b`],
    async (_text, ctx) => `Now playing: ${(await ctx.use("spotify_now_playing", {}, () => ctx.wrappers.spotifyNowPlaying())).track}`,
  ),
  rule("spotify_next", "Skipping track...", [String.raw`\b(skip|next)\s*(song|track)?\b`], async (_t, ctx) =>
    ctx.use("spotify", { action: "next" }, () => ctx.wrappers.spotifyControl("next")),
  ),
  // A stop of the replies never gets here: the auto-reply switch takes it ahead of the list.
  rule("spotify_pause", "Pausing music...", [String.raw`\b(pause|stop)\s*(music|song|track|spotify|playback)?\b`], async (_t, ctx) =>
    ctx.use("spotify", { action: "pause" }, () => ctx.wrappers.spotifyControl("pause")),
  ),
  rule("spotify_resume", "Resuming music...", [String.raw`\b(resume|unpause|continue)\s*(music|song|track|spotify|playback)?\b`], async (_t, ctx) =>
    ctx.use("spotify", { action: "play" }, () => ctx.wrappers.spotifyControl("play")),
  ),
  rule("set_volume", "Setting volume...", [String.raw`\b(set|change)\s*(the)?\s*volume\s*(to)?\s*(\d+)`, String.raw`\bvolume\s*(\d+)\b`], async (text, ctx) => {
    const digits = /\d+/.exec(text)?.[0];
    if (digits === undefined) return "Couldn't parse volume level.";
    const level = Number.parseInt(digits, 10);
    return ctx.use("set_volume", { level: String(level) }, () => ctx.wrappers.systemVolumeSet(level));
  }),
  rule("get_volume", "Checking volume...", [String.raw`\b(what'?s?|current|check)\s*(the)?\s*volume\b`], async (_t, ctx) =>
    `Current volume: ${await ctx.use("get_volume", {}, () => ctx.wrappers.systemVolumeGet())}%`,
  ),
  rule("mute", "Muting...", [String.raw`\b(mute|silence|quiet)\b`], async (_t, ctx) =>
    ctx.use("set_volume", { level: "0" }, () => ctx.wrappers.systemVolumeSet(0)),
  ),
];

export const SETTINGS_RULES: readonly Rule[] = [
  rule(
    "caffeinate",
    "Keeping your Mac awake...",
    [String.raw`\b(keep|prevent|stop|don'?t).*(awake|sleep|sleeping|turning off|screen off)\b`, String.raw`\bcaffeinate\b`, String.raw`\bstay\s*awake\b`],
    async (_t, ctx) => {
      const pid = await ctx.use("caffeinate", { action: "start", reason: "User requested" }, () => ctx.wrappers.caffeinateStart("User requested"));
      return `Mac will stay awake (caffeinate pid: ${pid}). To stop, say "let my Mac sleep".`;
    },
  ),
  rule("caffeinate_stop", "Allowing Mac to sleep...", [String.raw`\b(let|allow).*(sleep|sleeping)\b`, String.raw`\bstop\s*caffeinate\b`], async (_t, ctx) => {
    // The command line runs through the shell tool; a refusal is no "nothing to stop".
    try {
      await ctx.use("shell", { command: "pkill caffeinate" }, () => ctx.wrappers.toolRunCommand("pkill caffeinate"));
    } catch (error) {
      if (error instanceof ToolRefused) throw error;
    }
    return "Caffeinate stopped. Your Mac can sleep again.";
  }),
  rule("dark_mode", "Toggling dark mode...", [String.raw`\b(dark|light)\s*mode\b`, String.raw`\btoggle\s*(dark|light)\b`], async (_t, ctx) =>
    ctx.use("toggle_dark_mode", {}, () => ctx.wrappers.systemDarkModeToggle()),
  ),
  rule(
    "timer",
    "Setting timer...",
    [String.raw`\b(set|start)\s*(a)?\s*timer\b`, String.raw`\btimer\s*(for)?\s*(\d+)\s*(min|minute|sec|second|hour)`, String.raw`\b(\d+)\s*(min|minute|sec|second|hour)\s*timer\b`],
    async (text, ctx) => {
      const { seconds, label } = timerOf(text);
      return ctx.use("timer", { seconds: String(seconds), label }, () => ctx.wrappers.setTimer(seconds, label));
    },
  ),
  rule("list_notes", "Getting your notes...", [String.raw`\b(show|list|read|get)\s*(my)?\s*(notes?|apple\s*notes?)\b`], async (_t, ctx) =>
    ctx.use("list_notes", { limit: "10" }, () => ctx.wrappers.notesList(10)),
  ),
  rule(
    "reminders",
    "Checking your reminders...",
    [String.raw`\b(show|list|get|check)\s*(my)?\s*(reminders?|todos?|tasks?)\b`, String.raw`\b(today'?s?|my)\s*(reminders?|todos?|tasks?)\b`],
    async (_t, ctx) => ctx.use("reminders_today", {}, () => ctx.wrappers.remindersToday()),
  ),
  rule(
    "clipboard",
    "Reading clipboard...",
    [String.raw`\b(what'?s?|show|read)\s*(in|on)?\s*(my)?\s*(clipboard|copied)\b`, String.raw`\b(clipboard|copied)\s*(content|text)\b`],
    async (_t, ctx) => {
      const content = await ctx.use("read_clipboard", {}, () => ctx.wrappers.clipboardRead());
      return content ? `Clipboard content:\n${content.slice(0, 2000)}` : "Clipboard is empty.";
    },
  ),
  rule(
    "screenshot",
    "Looking at your screen...",
    [
      String.raw`\b(look|see|show|what'?s?)\s*(at)?\s*(my)?\s*(screen|display|desktop)\b`,
      String.raw`\bscreenshot\b`,
      String.raw`\bwhat\s+am\s+i\s+(doing|looking\s+at|working\s+on)\b`,
    ],
    async (_t, ctx) => `Screenshot saved to: ${await ctx.use("screenshot", {}, () => ctx.wrappers.screenshot())}`,
  ),
  rule(
    "running_apps",
    "Checking running apps...",
    [String.raw`\b(what|which)\s*(apps?|programs?|applications?)\s*(are)?\s*(running|open)\b`, String.raw`\b(running|open)\s*(apps?|programs?|applications?)\b`],
    async (_t, ctx) => {
      const names = await ctx.use("running_apps", {}, () => ctx.wrappers.listRunningApps());
      return `Running apps: ${names.join(", ")}`;
    },
  ),
  rule("spotlight", "Searching for files...", [String.raw`\b(find|search|locate|where)\s*(is|are)?\s*(the|my)?\s*(file|document|folder)`], async (text, ctx) => {
    const rest = removeWords(text, ["find", "search", "locate", "where", "is", "are", "the", "my", "file", "document", "folder", "named", "called"]);
    const query = rest || "recent";
    return ctx.use("spotlight", { query }, () => ctx.wrappers.spotlightSearch(query, undefined));
  }),
  rule("dnd", "Toggling Do Not Disturb...", [String.raw`\b(do\s*not\s*disturb|dnd|focus\s*mode)\b`, String.raw`\b(mute|silence)\s*(notifications?|alerts?)\b`], async (_t, ctx) =>
    ctx.use("toggle_dnd", {}, () => ctx.wrappers.systemDndToggle()),
  ),
  rule("morning_briefing", "Getting your briefing...", [String.raw`\b(morning|daily)\s*(briefing|summary|update|report)\b`, String.raw`\bbrief\s*me\b`], async (_t, ctx) => {
    const [calendar, weather, messages, reminders] = await Promise.all([
      settled(ctx.use("calendar_today", {}, () => ctx.wrappers.calendarToday())),
      settled(ctx.use("weather", {}, () => ctx.wrappers.weather(undefined))),
      settled(ctx.use("read_imessages", { limit: "5" }, () => ctx.wrappers.imessageRead(undefined, 5))),
      settled(ctx.use("reminders_today", {}, () => ctx.wrappers.remindersToday())),
    ]);
    const sections: string[] = [];
    if (calendar.ok) sections.push(`📅 Calendar:\n${calendar.value}`);
    if (weather.ok) sections.push(`⛅ Weather: ${weather.value}`);
    if (messages.ok) {
      const rows = messageRows(messages.value);
      if (rows.length) sections.push(`💬 Recent messages:\n${withoutDates(rows)}`);
    }
    if (reminders.ok) sections.push(`✅ Reminders:\n${reminders.value}`);
    return sections.length ? sections.join("\n\n") : "All clear — nothing urgent.";
  }),
  rule(
    "speak",
    "Reading aloud...",
    [String.raw`\b(read|say|speak)\s*(this|that|it)?\s*(aloud|out\s*loud)\b`, String.raw`\bread\s*(my)?\s*(clipboard|text)\s*(aloud|out)\b`],
    async (_t, ctx) => {
      const content = await ctx.use("read_clipboard", {}, () => ctx.wrappers.clipboardRead());
      if (!content) return "Clipboard is empty — nothing to read.";
      const spoken = content.slice(0, 500);
      await ctx.use("speak", { text: spoken }, () => ctx.wrappers.speak(spoken, undefined));
      return `Reading aloud: "${content.slice(0, 100)}..."`;
    },
  ),
  rule("wifi", "Checking Wi-Fi...", [String.raw`\b(wi-?fi|wifi|network|internet)\s*(status|name|connected)?\b`], async (_t, ctx) =>
    `Wi-Fi network: ${(await ctx.use("wifi", {}, () => ctx.wrappers.wifiStatus())).network}`,
  ),
  rule("disk", "Checking disk space...", [String.raw`\b(disk|storage|space|how much)\s*(space|left|free|remaining|usage)?\b`], async (_t, ctx) =>
    ctx.use("disk_space", {}, () => ctx.wrappers.diskSpace()),
  ),
];
