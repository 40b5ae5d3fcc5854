// One small function per backend command, sending exactly the keys the command reads, for every
// part of the page that runs commands (tools, intent rules, heartbeat, auto-reply, self-heal).
// Each hands on the command's value unchanged; a failing command fails the wrapper with its text.
import type { CallOf, CommandAnswers, CommandArgs, CommandClient, CommandName } from "./commandClient";

type Text = string | undefined;
type Num = number | null;

// What a wrapper sends: the command's own keys, each value as the caller had it. A value the caller
// does not have (a tool argument the model left out) goes as absent or null, and the command
// refuses it with its own text, as it would from any other client.
type Sent<N extends CommandName> = { [K in keyof CommandArgs[N]]: CommandArgs[N][K] | null | undefined };

// An absent optional value goes to the command as null, so its own default applies.
const orNull = <T>(value: T | undefined): T | null => (value === undefined ? null : value);

export type Commands = ReturnType<typeof createCommands>;

export function createCommands(client: CommandClient) {
  const run = <N extends CommandName>(command: N, args: Sent<N> = {} as Sent<N>): Promise<CommandAnswers[N]> =>
    client.call(...([command, args] as unknown as CallOf<N>));
  return {
    scriptApplescript: (code: Text) => run("script_applescript", { code }),
    imessageSend: (to: Text, message: Text) => run("imessage_send", { to, message }),
    imessageRead: (from: Text, limit: Num) => run("imessage_read", { from: orNull(from), limit }),
    caffeinateStart: (reason: Text) => run("caffeinate_start", { reason: orNull(reason) }),
    caffeinateStop: (pid: Num) => run("caffeinate_stop", { pid }),
    systemVolumeSet: (level: Num) => run("system_volume_set", { level }),
    clipboardWrite: (text: Text) => run("clipboard_write", { text }),
    notify: (title: Text, body: Text) => run("notify", { title, body }),
    openUrl: (url: Text) => run("open_url", { url }),
    openApp: (name: Text) => run("open_app", { name }),
    calendarCreateEvent: (title: Text, startDate: Text, endDate: Text, calendarName: Text) =>
      run("calendar_create_event", { title, startDate, endDate, calendarName: orNull(calendarName) }),
    notesList: (limit: Num) => run("notes_list", { limit }),
    notesCreate: (title: Text, body: Text) => run("notes_create", { title, body }),
    screenshot: () => run("screenshot", { region: null }),
    spotlightSearch: (query: Text, folder: Text) => run("spotlight_search", { query, folder: orNull(folder) }),
    finderReveal: (path: Text) => run("finder_reveal", { path }),
    finderTrash: (path: Text) => run("finder_trash", { path }),
    toolRunCommand: (command: Text) => run("tool_run_command", { command }),
    toolReadFile: (path: Text) => run("tool_read_file", { path }),
    toolWriteFile: (path: Text, content: Text) => run("tool_write_file", { path, content }),
    toolListFiles: (directory: Text) => run("tool_list_files", { directory: orNull(directory) }),
    toolSearchCode: (query: Text, filePattern: Text) => run("tool_search_code", { query, filePattern: orNull(filePattern) }),
    toolGitStatus: (path: Text) => run("tool_git_status", { path: orNull(path) }),
    whatsappSend: (to: Text, message: Text) => run("whatsapp_send", { to, message }),
    spotifyControl: (action: Text) => run("spotify_control", { action }),
    spotifyPlaySearch: (query: Text) => run("spotify_play_search", { query }),
    speak: (text: Text, voice: Text) => run("speak", { text, voice: orNull(voice) }),
    windowManage: (action: Text) => run("window_manage", { action }),
    setTimer: (seconds: Num, label: Text) => run("set_timer", { seconds, label: orNull(label) }),
    remindersCreate: (title: Text, notes: Text) => run("reminders_create", { title, notes: orNull(notes) }),
    killApp: (name: Text) => run("kill_app", { name }),
    topProcesses: (count: Num) => run("top_processes", { count }),
    imageResize: (path: Text, width: Num, height: Num) => run("image_resize", { path, width, height }),
    imageConvert: (path: Text, format: Text) => run("image_convert", { path, format }),
    weather: (location: Text) => run("weather", { location: orNull(location) }),
    wordCount: (text: Text) => run("word_count", { text: orNull(text) }),
    screenCapture: (scaleWidth: Num) => run("screen_capture", { scaleWidth }),
    mouseMove: (x: Num, y: Num) => run("mouse_move", { x, y }),
    mouseClick: (x: Num, y: Num, button: Text) => run("mouse_click", { x, y, button: orNull(button) }),
    mouseDrag: (x1: Num, y1: Num, x2: Num, y2: Num) => run("mouse_drag", { x1, y1, x2, y2 }),
    keyType: (text: Text) => run("key_type", { text }),
    keyPress: (combo: Text) => run("key_press", { combo }),
    scroll: (x: Num, y: Num, direction: Text, amount: Num) => run("scroll", { x, y, direction, amount }),
    // The actions are the model's JSON: the command's reader checks each is an action.
    batchActions: (actions: unknown[]) => run("batch_actions", { actions: actions as object[] }),
    findElement: (app: Text, description: Text) => run("find_element", { app, description }),
    // Without arguments.
    systemBattery: () => run("system_battery"),
    systemVolumeGet: () => run("system_volume_get"),
    systemDndToggle: () => run("system_dnd_toggle"),
    systemDarkModeToggle: () => run("system_dark_mode_toggle"),
    clipboardRead: () => run("clipboard_read"),
    listRunningApps: () => run("list_running_apps"),
    calendarToday: () => run("calendar_today"),
    wifiStatus: () => run("wifi_status"),
    whatsappRead: () => run("whatsapp_read"),
    spotifyNowPlaying: () => run("spotify_now_playing"),
    remindersToday: () => run("reminders_today"),
    diskSpace: () => run("disk_space"),
    screenSize: () => run("screen_size"),
    frontmostApp: () => run("frontmost_app"),
    getActiveUrl: () => run("get_active_url"),
    listAllWindows: () => run("list_all_windows"),
    idleSeconds: () => run("idle_seconds"),
    imessageMarkContacted: (sender: string) => run("imessage_mark_contacted", { sender }),
  };
}
