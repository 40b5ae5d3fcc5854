// Printed from the backend's command table (build/tests/quor_print_command_table --ts); a backend
// test fails when this copy falls behind the rows.

// The records commands answer, as their JSON forms write them: a key with `?` is left out when
// empty, one with `| null` is written as null.
export interface ActionResult { action: string; output: string; success: boolean; }
export interface AppPattern { app: string; dayOfWeek: number; frequency: number; hour: number; }
export interface AppSwitchEvent { from: string; to: string; timestamp: string; }
export interface AutonomousTask { id: string; goal: string; status: string; priority: number; context: string | null; result: string | null; step_count: number; max_steps: number; budget_ms: number | null; created_at: number; started_at: number | null; finished_at: number | null; session_id: string | null; }
export interface BackgroundTask { id: string; name: string; description: string; schedule: TaskSchedule; actions: TaskAction[]; enabled: boolean; last_run: string | null; last_result: string | null; }
export interface BatteryReport { raw: string; }
export interface Conversation { createdAt: string; id: string; messages: string; title: string; updatedAt: string; }
export interface ConversationSummary { createdAt: string; id: string; title: string; updatedAt: string; }
export interface DayActivity { corrections: number; date: string; interactions: number; learnings: number; }
export interface GlanceEvent { image: string; app: string; url: string; idle_seconds: number; resolution: number; timestamp: string; }
export interface IMessage { sender: string; text: string; date: string; is_from_me: boolean; }
export interface IdleEvent { seconds: number; app: string; timestamp: string; }
export interface IncomingMessage { sender: string; text: string; date: string; rowid: number; is_whitelisted: boolean; }
export interface Learning { category: string; content: string; timestamp: string; type: string; }
export interface McpServerInfo { id: string; name: string; status: string; tools: McpTool[]; error: string | null; }
export interface McpTool { name: string; description: string | null; inputSchema: unknown; }
export interface MemoryStats { categories: Record<string, number>; interactionCount: number; lastInteraction: string; memoryCount: number; }
export interface MonitorStatus { enabled: boolean; replyMode: string; whitelist: string[]; }
export interface NowPlaying { track: string; }
export interface Observation { app: string; resolution: number; summary: string; tags: string | null; timestamp: string; url: string | null; }
export interface ObserverState { enabled: boolean; last_app: string; glance_interval_secs: number; user_interval_secs: number; consecutive_same_app: number; battery_saver: boolean; observations_this_hour: number; hour_started: number; }
export interface OrchestrationNotFound { status: string; task_id: string; }
export interface OrchestrationResult { agents_used: number; duration_ms: number; final_response: string; subtask_results: SubTask[]; task_id: string; }
export interface PermissionStatus { full_disk_access: boolean; screen_recording: boolean; accessibility: boolean; microphone: boolean; }
export interface ProactiveSuggestion { trigger: string; suggestion: string; action: string; context: string; confidence: number; timestamp: string; }
export interface RelayStatus { connected: boolean; deviceId: string; enabled: boolean; serverUrl: string; }
export interface SubTask { description: string; id: string; requires_cloud: boolean; result: string | null; status: string; tools: string[]; }
export interface SystemInfo { arch: string; chip: string; chipGen: string; metalStrict: boolean; ollamaPorts: number[]; platform: string; quorVersion: string; ramGB: number; }
export type TaskAction =
  | { type: "run_command"; command: string }
  | { type: "read_file"; path: string }
  | { type: "check_url"; url: string; expect_status: number }
  | { type: "git_status"; repo_path: string }
  | { type: "ask_ai"; prompt: string }
  | { type: "custom"; tool: string; args: unknown };
export interface TaskResult { task_id: string; task_name: string; timestamp: string; success: boolean; summary: string; details: ActionResult[]; }
export type TaskSchedule =
  | { type: "interval"; minutes: number }
  | { type: "daily"; hour: number; minute: number }
  | { type: "once"; at: string };
export interface TextCounts { characters: number; lines: number; words: number; }
export interface TrainingCheck { dpoReady: boolean; exampleCount: number; minExamples: number; mlxAvailable: boolean; ollamaRunning: boolean; preferenceCount: number; ready: boolean; trainingModes: TrainingModes; }
export interface TrainingModes { dpo: boolean; sft: boolean; }
export interface TrainingStart { exampleCount: number; pid: number; started: boolean; }
export interface TrainingStatus { adapterCount: number; lastTrained: string; logTail: string; }
export interface WifiNetwork { network: string; }

// Each command's argument keys and their types; an optional key may be left out or sent as null.
// A command without keys takes none.
export interface CommandArgs {
  append_daily_memory: { entry: string };
  autonomous_cancel_task: { taskId: string };
  autonomous_checkpoint: { taskId: string; step: number; messages: string; toolSummary?: string | null };
  autonomous_get_history: { limit?: number | null };
  autonomous_get_queue: Record<string, never>;
  autonomous_mark_done: { taskId: string; result: string };
  autonomous_mark_failed: { taskId: string; reason: string };
  autonomous_queue_task: { goal: string; maxSteps?: number | null; budgetMs?: number | null; sessionId?: string | null; context?: string | null; priority?: number | null };
  autonomous_resume_task: { taskId: string };
  background_add_task: { task: object };
  background_get_briefing: Record<string, never>;
  background_list_tasks: Record<string, never>;
  background_peek_briefing: Record<string, never>;
  background_remove_task: { id: string };
  background_run_task: { id: string };
  background_toggle_task: { id: string; enabled: boolean };
  batch_actions: { actions: object[] };
  caffeinate_start: { reason?: string | null };
  caffeinate_stop: { pid: number };
  calendar_create_event: { title: string; startDate: string; endDate: string; calendarName?: string | null };
  calendar_today: Record<string, never>;
  check_ollama_warning: Record<string, never>;
  check_permissions: Record<string, never>;
  clipboard_read: Record<string, never>;
  clipboard_write: { text: string };
  conversations_delete: { id: string };
  conversations_get: { id: string };
  conversations_init: Record<string, never>;
  conversations_list: Record<string, never>;
  conversations_save: { id: string; title: string; messages: string; createdAt: string };
  disk_space: Record<string, never>;
  downgrade_ollama: Record<string, never>;
  find_element: { app: string; description: string };
  finder_reveal: { path: string };
  finder_trash: { path: string };
  flag_ollama_crash: { errorHint: string };
  frontmost_app: Record<string, never>;
  get_active_url: Record<string, never>;
  get_system_info: Record<string, never>;
  idle_seconds: Record<string, never>;
  image_convert: { path: string; format: string };
  image_resize: { path: string; width: number; height: number };
  imessage_mark_contacted: { sender: string };
  imessage_monitor_start: Record<string, never>;
  imessage_monitor_status: Record<string, never>;
  imessage_monitor_stop: Record<string, never>;
  imessage_read: { from?: string | null; limit?: number | null };
  imessage_reply_mode_set: { mode: string };
  imessage_send: { to: string; message: string };
  imessage_set_active: { active: boolean };
  imessage_whitelist_get: Record<string, never>;
  imessage_whitelist_set: { contacts: string[] };
  install_update: Record<string, never>;
  key_press: { combo: string };
  key_type: { text: string };
  kill_app: { name: string };
  list_all_windows: Record<string, never>;
  list_running_apps: Record<string, never>;
  mcp_call_tool: { serverId: string; toolName: string; arguments: unknown };
  mcp_call_tool_direct: { command: string; args: string[]; env?: Record<string, string> | null; toolName: string; arguments: unknown };
  mcp_connect: { id: string; name: string; command: string; args: string[]; env?: Record<string, string> | null };
  mcp_disconnect: { serverId: string };
  mcp_list_servers: Record<string, never>;
  mcp_list_tools: { serverId: string };
  memory_forget: { category: string; content: string };
  memory_get_accuracy: Record<string, never>;
  memory_get_learnings: { limit?: number | null };
  memory_get_stats: Record<string, never>;
  memory_get_timeline: { days?: number | null };
  memory_init: Record<string, never>;
  memory_log_correction: { original: string; corrected: string };
  memory_read: { category?: string | null };
  memory_save: { category: string; content: string };
  mouse_click: { x: number; y: number; button?: string | null };
  mouse_drag: { x1: number; y1: number; x2: number; y2: number };
  mouse_move: { x: number; y: number };
  mouse_position: Record<string, never>;
  notes_create: { title: string; body: string };
  notes_list: { limit?: number | null };
  notify: { title: string; body: string };
  observer_configure: { interval?: number | null; enabled?: boolean | null };
  observer_patterns: Record<string, never>;
  observer_recent: { limit?: number | null };
  observer_start: Record<string, never>;
  observer_status: Record<string, never>;
  observer_stop: Record<string, never>;
  observer_store: { app: string; url?: string | null; summary: string; resolution?: number | null; tags?: string | null };
  open_app: { name: string };
  open_permission_settings: { permission: string };
  open_url: { url: string };
  orchestrate: { request: string };
  orchestrate_status: { taskId: string };
  read_daily_memory: { date?: string | null };
  read_gateway_token: Record<string, never>;
  relay_configure: { jwt?: string | null; enabled?: boolean | null; deviceId?: string | null };
  relay_get_fingerprint: Record<string, never>;
  relay_status: Record<string, never>;
  reminders_create: { title: string; notes?: string | null };
  reminders_today: Record<string, never>;
  restart_gateway: Record<string, never>;
  screen_capture: { scaleWidth?: number | null };
  screen_size: Record<string, never>;
  screenshot: { region?: string | null };
  script_applescript: { code: string };
  script_jxa: { code: string };
  scroll: { x?: number | null; y?: number | null; direction: string; amount?: number | null };
  set_timer: { seconds: number; label?: string | null };
  speak: { text: string; voice?: string | null; quality?: string | null };
  speak_voices: Record<string, never>;
  spotify_control: { action: string };
  spotify_now_playing: Record<string, never>;
  spotify_play_search: { query: string };
  spotlight_search: { query: string; folder?: string | null };
  system_battery: Record<string, never>;
  system_dark_mode_toggle: Record<string, never>;
  system_dnd_toggle: Record<string, never>;
  system_volume_get: Record<string, never>;
  system_volume_set: { level: number };
  toggle_devtools: Record<string, never>;
  tool_git_status: { path?: string | null };
  tool_list_files: { directory?: string | null };
  tool_read_file: { path: string };
  tool_run_command: { command: string };
  tool_search_code: { query: string; filePattern?: string | null };
  tool_write_file: { path: string; content: string };
  top_processes: { count?: number | null };
  training_check: Record<string, never>;
  training_log_interaction: { userMessage: string; assistantResponse: string; modelSource: string };
  training_start: Record<string, never>;
  training_status: Record<string, never>;
  voice_dictate: { durationSecs?: number | null };
  weather: { location?: string | null };
  whatsapp_read: Record<string, never>;
  whatsapp_send: { to: string; message: string };
  wifi_status: Record<string, never>;
  window_manage: { action: string };
  word_count: { text?: string | null };
}

export type CommandName = keyof CommandArgs;

// What each command answers; `unknown` where it answers free JSON.
export interface CommandAnswers {
  append_daily_memory: string;
  autonomous_cancel_task: null;
  autonomous_checkpoint: null;
  autonomous_get_history: AutonomousTask[];
  autonomous_get_queue: AutonomousTask[];
  autonomous_mark_done: null;
  autonomous_mark_failed: null;
  autonomous_queue_task: string;
  autonomous_resume_task: string | null;
  background_add_task: string;
  background_get_briefing: TaskResult[];
  background_list_tasks: BackgroundTask[];
  background_peek_briefing: TaskResult[];
  background_remove_task: null;
  background_run_task: TaskResult;
  background_toggle_task: null;
  batch_actions: string;
  caffeinate_start: number;
  caffeinate_stop: string;
  calendar_create_event: string;
  calendar_today: string;
  check_ollama_warning: string | null;
  check_permissions: PermissionStatus;
  clipboard_read: string;
  clipboard_write: string;
  conversations_delete: string;
  conversations_get: Conversation;
  conversations_init: string;
  conversations_list: ConversationSummary[];
  conversations_save: string;
  disk_space: string;
  downgrade_ollama: string;
  find_element: unknown;
  finder_reveal: string;
  finder_trash: string;
  flag_ollama_crash: string;
  frontmost_app: string;
  get_active_url: string;
  get_system_info: SystemInfo;
  idle_seconds: number;
  image_convert: string;
  image_resize: string;
  imessage_mark_contacted: null;
  imessage_monitor_start: string;
  imessage_monitor_status: MonitorStatus;
  imessage_monitor_stop: string;
  imessage_read: IMessage[];
  imessage_reply_mode_set: string;
  imessage_send: string;
  imessage_set_active: string;
  imessage_whitelist_get: string[];
  imessage_whitelist_set: string;
  install_update: string;
  key_press: string;
  key_type: string;
  kill_app: string;
  list_all_windows: unknown;
  list_running_apps: string[];
  mcp_call_tool: null;
  mcp_call_tool_direct: unknown;
  mcp_connect: McpServerInfo;
  mcp_disconnect: string;
  mcp_list_servers: McpServerInfo[];
  mcp_list_tools: McpTool[];
  memory_forget: string;
  memory_get_accuracy: number;
  memory_get_learnings: Learning[];
  memory_get_stats: MemoryStats;
  memory_get_timeline: DayActivity[];
  memory_init: string;
  memory_log_correction: string;
  memory_read: Record<string, string[]>;
  memory_save: string;
  mouse_click: string;
  mouse_drag: string;
  mouse_move: string;
  mouse_position: [number, number];
  notes_create: string;
  notes_list: string;
  notify: string;
  observer_configure: string;
  observer_patterns: AppPattern[];
  observer_recent: Observation[];
  observer_start: string;
  observer_status: ObserverState;
  observer_stop: string;
  observer_store: string;
  open_app: string;
  open_permission_settings: string;
  open_url: string;
  orchestrate: OrchestrationResult;
  orchestrate_status: OrchestrationResult | OrchestrationNotFound;
  read_daily_memory: string;
  read_gateway_token: string;
  relay_configure: string;
  relay_get_fingerprint: string;
  relay_status: RelayStatus;
  reminders_create: string;
  reminders_today: string;
  restart_gateway: string;
  screen_capture: string;
  screen_size: [number, number];
  screenshot: string;
  script_applescript: string;
  script_jxa: string;
  scroll: string;
  set_timer: string;
  speak: string;
  speak_voices: string[];
  spotify_control: string;
  spotify_now_playing: NowPlaying;
  spotify_play_search: string;
  spotlight_search: string;
  system_battery: BatteryReport;
  system_dark_mode_toggle: string;
  system_dnd_toggle: string;
  system_volume_get: number;
  system_volume_set: string;
  toggle_devtools: null;
  tool_git_status: string;
  tool_list_files: string;
  tool_read_file: string;
  tool_run_command: string;
  tool_search_code: string;
  tool_write_file: string;
  top_processes: string;
  training_check: TrainingCheck;
  training_log_interaction: string;
  training_start: TrainingStart;
  training_status: TrainingStatus;
  voice_dictate: string;
  weather: string;
  whatsapp_read: string;
  whatsapp_send: string;
  wifi_status: WifiNetwork;
  window_manage: string;
  word_count: TextCounts;
}

// The events the backend pushes to the page, each with the payload it carries.
export interface EventPayloads {
  "imessage://incoming": IncomingMessage;
  "observer://app-switch": AppSwitchEvent;
  "observer://glance": GlanceEvent;
  "observer://idle": IdleEvent;
  "observer://suggestion": ProactiveSuggestion;
  "page-reloaded": string;
  "update-available": string;
}

export type EventName = keyof EventPayloads;
