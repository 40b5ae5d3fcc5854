// What the fake bridge answers for the commands the start page and one chat send call inside the
// window, when a test has nothing else to say about them.
export const WINDOW_ANSWERS: Record<string, unknown> = {
  conversations_list: [],
  memory_read: {},
  get_system_info: { ramGB: 12, ollamaPorts: [11434] },
  check_ollama_warning: "",
  imessage_set_active: null,
  conversations_save: "saved",
  training_log_interaction: null,
  append_daily_memory: "Logged to today.md",
  background_peek_briefing: [],
};
