import type { SystemInfo } from "../../src/lib/commandTypes";
import type { FakeAnswers } from "./fake-bridge.js";

// The machine's facts as the backend answers them, with what a test says about them.
export function systemInfo(change: Partial<SystemInfo> = {}): SystemInfo {
  return { arch: "aarch64", chip: "Apple M2", chipGen: "M2", metalStrict: false, ollamaPorts: [11434], platform: "macos", quorVersion: "1.0.0", ramGB: 16, ...change };
}

// What the fake bridge answers for the commands the start page and one chat send call inside the
// window, when a test has nothing else to say about them.
export const WINDOW_ANSWERS: FakeAnswers = {
  conversations_list: [],
  memory_read: {},
  get_system_info: systemInfo({ ramGB: 12, ollamaPorts: [11434] }),
  check_ollama_warning: "",
  imessage_set_active: "Normal polling (5s)",
  conversations_save: "saved",
  training_log_interaction: "logged",
  append_daily_memory: "Logged to today.md",
  background_peek_briefing: [],
};
