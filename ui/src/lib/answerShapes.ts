// What each command answers, as a check of a value that came from outside. In the window the shell
// answers each command as the printed declaration says (the backend's test holds the two the same);
// a remote device may run another build, so its answers are checked here once, at the client,
// and every feature reads them by their declared fields. Each shape is typed by the declaration,
// so a field renamed or retyped there fails the type check here too.
import type {
  ActionResult,
  AppPattern,
  AutonomousTask,
  BackgroundTask,
  BatteryReport,
  CommandAnswers,
  CommandName,
  Conversation,
  ConversationSummary,
  DayActivity,
  IMessage,
  Learning,
  McpServerInfo,
  McpTool,
  MemoryStats,
  MonitorStatus,
  NowPlaying,
  Observation,
  ObserverState,
  OrchestrationNotFound,
  OrchestrationResult,
  PermissionStatus,
  RelayStatus,
  SubTask,
  SystemInfo,
  TaskAction,
  TaskResult,
  TaskSchedule,
  TextCounts,
  TrainingCheck,
  TrainingModes,
  TrainingStart,
  TrainingStatus,
  WifiNetwork,
} from "./commandTypes";

export type Shape<T> = (value: unknown) => value is T;

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

const text: Shape<string> = (value) => typeof value === "string";
const num: Shape<number> = (value) => typeof value === "number";
const bool: Shape<boolean> = (value) => typeof value === "boolean";
const none: Shape<null> = (value) => value === null;
// Free JSON: the reader of the answer checks it.
const anything: Shape<unknown> = (_value): _value is unknown => true;

const list =
  <T>(item: Shape<T>): Shape<T[]> =>
  (value): value is T[] =>
    Array.isArray(value) && value.every(item);
const pair =
  <T>(item: Shape<T>): Shape<[T, T]> =>
  (value): value is [T, T] =>
    Array.isArray(value) && value.length === 2 && value.every(item);
const map =
  <T>(item: Shape<T>): Shape<Record<string, T>> =>
  (value): value is Record<string, T> =>
    isObject(value) && Object.values(value).every(item);
const orNull =
  <T>(shape: Shape<T>): Shape<T | null> =>
  (value): value is T | null =>
    value === null || shape(value);
const either =
  <A, B>(a: Shape<A>, b: Shape<B>): Shape<A | B> =>
  (value): value is A | B =>
    a(value) || b(value);

type Fields<T> = { [K in keyof T]-?: Shape<T[K]> };

// A record: each declared field of its shape; fields a newer build adds are left as they are.
function record<T>(fields: Fields<T>): Shape<T> {
  const entries: [string, Shape<unknown>][] = Object.entries(fields);
  return (value): value is T => isObject(value) && entries.every(([key, shape]) => shape(value[key]));
}

type Variant<T extends { type: string }, K extends T["type"]> = Extract<T, { type: K }>;

// A union told apart by its `type`: the fields of the variant that type names.
function tagged<T extends { type: string }>(variants: { [K in T["type"]]: Fields<Omit<Variant<T, K>, "type">> }): Shape<T> {
  const shapes = new Map(Object.entries(variants).map(([type, fields]) => [type, record(fields as Fields<Record<string, unknown>>)]));
  return (value): value is T => isObject(value) && typeof value.type === "string" && (shapes.get(value.type)?.(value) ?? false);
}

const actionResult = record<ActionResult>({ action: text, output: text, success: bool });
const appPattern = record<AppPattern>({ app: text, dayOfWeek: num, frequency: num, hour: num });
const autonomousTask = record<AutonomousTask>({ id: text, goal: text, status: text, priority: num, context: orNull(text), result: orNull(text), step_count: num, max_steps: num, budget_ms: orNull(num), created_at: num, started_at: orNull(num), finished_at: orNull(num), session_id: orNull(text) });
const taskSchedule = tagged<TaskSchedule>({ interval: { minutes: num }, daily: { hour: num, minute: num }, once: { at: text } });
const taskAction = tagged<TaskAction>({
  run_command: { command: text },
  read_file: { path: text },
  check_url: { url: text, expect_status: num },
  git_status: { repo_path: text },
  ask_ai: { prompt: text },
  custom: { tool: text, args: anything },
});
const backgroundTask = record<BackgroundTask>({ id: text, name: text, description: text, schedule: taskSchedule, actions: list(taskAction), enabled: bool, last_run: orNull(text), last_result: orNull(text) });
const batteryReport = record<BatteryReport>({ raw: text });
const conversation = record<Conversation>({ createdAt: text, id: text, messages: text, title: text, updatedAt: text });
const conversationSummary = record<ConversationSummary>({ createdAt: text, id: text, title: text, updatedAt: text });
const dayActivity = record<DayActivity>({ corrections: num, date: text, interactions: num, learnings: num });
const iMessage = record<IMessage>({ sender: text, text: text, date: text, is_from_me: bool });
const learning = record<Learning>({ category: text, content: text, timestamp: text, type: text });
const mcpTool = record<McpTool>({ name: text, description: orNull(text), inputSchema: anything });
const mcpServerInfo = record<McpServerInfo>({ id: text, name: text, status: text, tools: list(mcpTool), error: orNull(text) });
const memoryStats = record<MemoryStats>({ categories: map(num), interactionCount: num, lastInteraction: text, memoryCount: num });
const monitorStatus = record<MonitorStatus>({ enabled: bool, replyMode: text, whitelist: list(text) });
const nowPlaying = record<NowPlaying>({ track: text });
const observation = record<Observation>({ app: text, resolution: num, summary: text, tags: orNull(text), timestamp: text, url: orNull(text) });
const observerState = record<ObserverState>({ enabled: bool, last_app: text, glance_interval_secs: num, user_interval_secs: num, consecutive_same_app: num, battery_saver: bool, observations_this_hour: num, hour_started: num });
const subTask = record<SubTask>({ description: text, id: text, requires_cloud: bool, result: orNull(text), status: text, tools: list(text) });
const orchestrationResult = record<OrchestrationResult>({ agents_used: num, duration_ms: num, final_response: text, subtask_results: list(subTask), task_id: text });
const orchestrationNotFound = record<OrchestrationNotFound>({ status: text, task_id: text });
const permissionStatus = record<PermissionStatus>({ full_disk_access: bool, screen_recording: bool, accessibility: bool, microphone: bool });
const relayStatus = record<RelayStatus>({ connected: bool, deviceId: text, enabled: bool, serverUrl: text });
const systemInfo = record<SystemInfo>({ arch: text, chip: text, chipGen: text, metalStrict: bool, ollamaPorts: list(num), platform: text, quorVersion: text, ramGB: num });
const taskResult = record<TaskResult>({ task_id: text, task_name: text, timestamp: text, success: bool, summary: text, details: list(actionResult) });
const textCounts = record<TextCounts>({ characters: num, lines: num, words: num });
const trainingModes = record<TrainingModes>({ dpo: bool, sft: bool });
const trainingCheck = record<TrainingCheck>({ dpoReady: bool, exampleCount: num, minExamples: num, mlxAvailable: bool, ollamaRunning: bool, preferenceCount: num, ready: bool, trainingModes });
const trainingStart = record<TrainingStart>({ exampleCount: num, pid: num, started: bool });
const trainingStatus = record<TrainingStatus>({ adapterCount: num, lastTrained: text, logTail: text });
const wifiNetwork = record<WifiNetwork>({ network: text });

export const answerShapes: { [N in CommandName]: Shape<CommandAnswers[N]> } = {
  append_daily_memory: text,
  autonomous_cancel_task: none,
  autonomous_checkpoint: none,
  autonomous_get_history: list(autonomousTask),
  autonomous_get_queue: list(autonomousTask),
  autonomous_mark_done: none,
  autonomous_mark_failed: none,
  autonomous_queue_task: text,
  autonomous_resume_task: orNull(text),
  background_add_task: text,
  background_get_briefing: list(taskResult),
  background_list_tasks: list(backgroundTask),
  background_peek_briefing: list(taskResult),
  background_remove_task: none,
  background_run_task: taskResult,
  background_toggle_task: none,
  batch_actions: text,
  caffeinate_start: num,
  caffeinate_stop: text,
  calendar_create_event: text,
  calendar_today: text,
  check_ollama_warning: orNull(text),
  check_permissions: permissionStatus,
  clipboard_read: text,
  clipboard_write: text,
  conversations_delete: text,
  conversations_get: conversation,
  conversations_init: text,
  conversations_list: list(conversationSummary),
  conversations_save: text,
  disk_space: text,
  downgrade_ollama: text,
  find_element: anything,
  finder_reveal: text,
  finder_trash: text,
  flag_ollama_crash: text,
  frontmost_app: text,
  get_active_url: text,
  get_system_info: systemInfo,
  idle_seconds: num,
  image_convert: text,
  image_resize: text,
  imessage_mark_contacted: none,
  imessage_monitor_start: text,
  imessage_monitor_status: monitorStatus,
  imessage_monitor_stop: text,
  imessage_read: list(iMessage),
  imessage_reply_mode_set: text,
  imessage_send: text,
  imessage_set_active: text,
  imessage_whitelist_get: list(text),
  imessage_whitelist_set: text,
  install_update: text,
  key_press: text,
  key_type: text,
  kill_app: text,
  list_all_windows: anything,
  list_running_apps: list(text),
  mcp_call_tool: none,
  mcp_call_tool_direct: anything,
  mcp_connect: mcpServerInfo,
  mcp_disconnect: text,
  mcp_list_servers: list(mcpServerInfo),
  mcp_list_tools: list(mcpTool),
  memory_forget: text,
  memory_get_accuracy: num,
  memory_get_learnings: list(learning),
  memory_get_stats: memoryStats,
  memory_get_timeline: list(dayActivity),
  memory_init: text,
  memory_log_correction: text,
  memory_read: map(list(text)),
  memory_save: text,
  mouse_click: text,
  mouse_drag: text,
  mouse_move: text,
  mouse_position: pair(num),
  notes_create: text,
  notes_list: text,
  notify: text,
  observer_configure: text,
  observer_patterns: list(appPattern),
  observer_recent: list(observation),
  observer_start: text,
  observer_status: observerState,
  observer_stop: text,
  observer_store: text,
  open_app: text,
  open_permission_settings: text,
  open_url: text,
  orchestrate: orchestrationResult,
  orchestrate_status: either(orchestrationResult, orchestrationNotFound),
  read_daily_memory: text,
  read_gateway_token: text,
  relay_configure: text,
  relay_get_fingerprint: text,
  relay_status: relayStatus,
  reminders_create: text,
  reminders_today: text,
  restart_gateway: text,
  screen_capture: text,
  screen_size: pair(num),
  screenshot: text,
  script_applescript: text,
  script_jxa: text,
  scroll: text,
  set_timer: text,
  speak: text,
  speak_voices: list(text),
  spotify_control: text,
  spotify_now_playing: nowPlaying,
  spotify_play_search: text,
  spotlight_search: text,
  system_battery: batteryReport,
  system_dark_mode_toggle: text,
  system_dnd_toggle: text,
  system_volume_get: num,
  system_volume_set: text,
  toggle_devtools: none,
  tool_git_status: text,
  tool_list_files: text,
  tool_read_file: text,
  tool_run_command: text,
  tool_search_code: text,
  tool_write_file: text,
  top_processes: text,
  training_check: trainingCheck,
  training_log_interaction: text,
  training_start: trainingStart,
  training_status: trainingStatus,
  voice_dictate: text,
  weather: text,
  whatsapp_read: text,
  whatsapp_send: text,
  wifi_status: wifiNetwork,
  window_manage: text,
  word_count: textCounts,
};
