// What the page and the relay rely on of the registered rows, read from the rows themselves: the
// modes, the states each shares, the injected values, the keys' form and some telling rows. (The
// printed table, ui/src/lib/commands.table.json, is the one golden copy of every row's signature;
// command_table_json_test.cpp keeps it the rows' own.)
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include "command_table_json.hpp"
#include "main/command_table.hpp"

namespace quor::testdata {
namespace {

using Names = std::set<std::string>;

// One parameter as a row declares it: JSON parameters carry their lowerCamel key, injected values
// an empty key.
struct RowParam {
  std::string key;
  std::string type;
  bool optional;
};

struct Row {
  std::string name;
  char mode;  // 'S' synchronous, 'A' asynchronous
  std::vector<RowParam> params;
};

const std::vector<Row>& rows() {
  static const std::vector<Row> all = [] {
    std::vector<Row> out;
    for (const auto& row : app::command_table()) {
      Row r{row.name, row.mode == core::Mode::Sync ? 'S' : 'A', {}};
      for (const auto& p : row.params) r.params.push_back({p.injected() ? std::string() : p.key(), param_type_name(p), p.optional});
      out.push_back(std::move(r));
    }
    return out;
  }();
  return all;
}

Names names_where(bool (*pred)(const Row&)) {
  Names out;
  for (const auto& c : rows())
    if (pred(c)) out.insert(c.name);
  return out;
}

bool is_injected(const RowParam& p) {
  return p.type.rfind("state:", 0) == 0 || p.type == "window" || p.type == "app";
}

const Row& find(const std::string& name) {
  const auto& all = rows();
  auto it = std::find_if(all.begin(), all.end(), [&](const auto& c) { return c.name == name; });
  if (it == all.end()) throw std::runtime_error("no command " + name);
  return *it;
}

TEST(CommandRows, Modes) {
  Names unique;
  for (const auto& c : rows()) EXPECT_TRUE(unique.insert(c.name).second) << "registered twice: " << c.name;
  auto sync = names_where([](const Row& c) { return c.mode == 'S'; });

  Names expected_sync = {"get_system_info", "check_ollama_warning", "flag_ollama_crash", "memory_init",
                         "memory_read", "memory_save", "memory_forget", "memory_get_stats", "memory_get_accuracy",
                         "memory_get_timeline", "memory_get_learnings", "memory_log_correction",
                         "read_daily_memory", "append_daily_memory", "conversations_init", "conversations_list",
                         "conversations_get", "conversations_save", "conversations_delete",
                         "autonomous_queue_task", "autonomous_get_queue", "autonomous_checkpoint",
                         "autonomous_mark_done", "autonomous_mark_failed", "autonomous_cancel_task",
                         "autonomous_resume_task", "autonomous_get_history"};
  EXPECT_EQ(sync, expected_sync);
}

TEST(CommandRows, CommandsWithoutJsonParameters) {
  auto none_async = names_where([](const Row& c) { return c.mode == 'A' && c.params.empty(); });
  Names expected_none = {"downgrade_ollama", "restart_gateway", "read_gateway_token", "check_permissions",
                         "calendar_today",
                         "reminders_today", "whatsapp_read", "spotify_now_playing", "clipboard_read",
                         "system_battery", "disk_space", "wifi_status", "list_running_apps",
                         "system_volume_get", "system_dark_mode_toggle", "system_dnd_toggle", "speak_voices",
                         "screen_size", "mouse_position", "frontmost_app", "list_all_windows",
                         "get_active_url", "idle_seconds", "relay_get_fingerprint"};
  EXPECT_EQ(none_async.size(), 24u);
  EXPECT_EQ(none_async, expected_none);

  auto state_only = names_where([](const Row& c) {
    return c.mode == 'A' && c.params.size() == 1 && c.params[0].type.rfind("state:", 0) == 0;
  });
  Names expected_state_only = {"mcp_list_servers", "background_list_tasks", "background_get_briefing",
                               "background_peek_briefing", "observer_start", "observer_stop", "observer_status",
                               "imessage_monitor_start", "imessage_monitor_stop", "imessage_monitor_status",
                               "imessage_whitelist_get", "relay_status", "observer_patterns",
                               "training_check", "training_start", "training_status"};
  EXPECT_EQ(state_only.size(), 16u);
  EXPECT_EQ(state_only, expected_state_only);

  // The synchronous rows' stores are injected: a row whose only parameter is its store reads no JSON.
  auto none_sync = names_where([](const Row& c) {
    return c.mode == 'S' && std::all_of(c.params.begin(), c.params.end(), is_injected);
  });
  Names expected_none_sync = {"get_system_info",  "check_ollama_warning", "memory_init",
                              "memory_get_stats", "memory_get_accuracy",  "conversations_init",
                              "conversations_list", "autonomous_get_queue"};
  EXPECT_EQ(none_sync, expected_none_sync);
}

TEST(CommandRows, SharedStatesAndInjectedValues) {
  std::map<std::string, Names> by_state;
  Names window, app;
  for (const auto& c : rows()) {
    for (const auto& p : c.params) {
      if (p.type.rfind("state:", 0) == 0) by_state[p.type.substr(6)].insert(c.name);
      if (p.type == "window") window.insert(c.name);
      if (p.type == "app") app.insert(c.name);
    }
  }
  EXPECT_EQ(window, Names{"toggle_devtools"});
  EXPECT_EQ(app, Names{"install_update"});
  EXPECT_EQ((Names{"ConversationStore", "DayNotes", "ImessageMonitorState", "McpState", "MemoryStore", "ObserverState",
                   "ObserverStore", "Orchestrator", "RelayState", "TaskQueue", "TaskRunner", "TrainingData"}),
            [&] {
              Names s;
              for (const auto& [k, v] : by_state) s.insert(k);
              return s;
            }());
  EXPECT_EQ(by_state["TaskRunner"].size(), 7u);
  EXPECT_EQ(by_state["Orchestrator"], (Names{"orchestrate", "orchestrate_status"}));
  EXPECT_EQ(by_state["ObserverState"],
            (Names{"observer_start", "observer_stop", "observer_configure", "observer_status"}));
  EXPECT_EQ(by_state["ImessageMonitorState"].size(), 8u);
  EXPECT_EQ(by_state["MemoryStore"],
            (Names{"memory_init", "memory_read", "memory_save", "memory_forget", "memory_get_stats",
                   "memory_get_accuracy", "memory_get_timeline", "memory_get_learnings", "training_log_interaction",
                   "memory_log_correction"}));
  EXPECT_EQ(by_state["ConversationStore"], (Names{"conversations_init", "conversations_list", "conversations_get",
                                                  "conversations_save", "conversations_delete"}));
  EXPECT_EQ(by_state["DayNotes"], (Names{"read_daily_memory", "append_daily_memory"}));
  EXPECT_EQ(by_state["TrainingData"], (Names{"training_log_interaction", "training_check", "training_start",
                                             "training_status", "memory_log_correction"}));
  EXPECT_EQ(by_state["ObserverStore"], (Names{"observer_store", "observer_recent", "observer_patterns"}));
  EXPECT_EQ(by_state["TaskQueue"],
            (Names{"autonomous_queue_task", "autonomous_get_queue", "autonomous_checkpoint", "autonomous_mark_done",
                   "autonomous_mark_failed", "autonomous_cancel_task", "autonomous_resume_task",
                   "autonomous_get_history"}));
  EXPECT_EQ(by_state["RelayState"], (Names{"relay_configure", "relay_status"}));
  EXPECT_EQ(by_state["McpState"],
            (Names{"mcp_connect", "mcp_list_tools", "mcp_list_servers", "mcp_call_tool", "mcp_disconnect"}));
}

TEST(CommandRows, NamesKeysAndTypesAreWellFormed) {
  const Names plain_types = {"text", "bool", "i64", "i32", "u32", "u64", "number", "text_list", "text_map", "any"};
  for (const auto& c : rows()) {
    EXPECT_GE(c.name.size(), 5u) << c.name;
    EXPECT_LE(c.name.size(), 24u) << c.name;
    EXPECT_TRUE(std::all_of(c.name.begin(), c.name.end(), [](char ch) { return (ch >= 'a' && ch <= 'z') || ch == '_'; }))
        << c.name;
    Names keys;
    for (const auto& p : c.params) {
      if (is_injected(p)) {
        EXPECT_EQ(p.key, "") << c.name;
        EXPECT_FALSE(p.optional) << c.name;
        continue;
      }
      ASSERT_FALSE(p.key.empty()) << c.name;
      EXPECT_TRUE(p.key[0] >= 'a' && p.key[0] <= 'z') << c.name << " " << p.key;
      EXPECT_EQ(p.key.find('_'), std::string::npos) << c.name << " " << p.key;
      EXPECT_TRUE(keys.insert(p.key).second) << c.name << " repeats " << p.key;
      bool known = plain_types.count(p.type) || p.type.rfind("record:", 0) == 0 || p.type.rfind("record_list:", 0) == 0;
      EXPECT_TRUE(known) << c.name << " " << p.type;
    }
  }
}

TEST(CommandRows, TellingRows) {
  struct Case {
    std::string command;
    std::size_t index;
    RowParam param;
  };
  const Case cases[] = {
      {"background_add_task", 1, {"task", "record:BackgroundTask", false}},
      {"batch_actions", 0, {"actions", "record_list:ComputerAction", false}},
      {"imessage_whitelist_set", 1, {"contacts", "text_list", false}},
      {"autonomous_checkpoint", 2, {"step", "i64", false}},
      {"mouse_move", 0, {"x", "number", false}},
      {"mouse_click", 1, {"y", "number", false}},
      {"mouse_drag", 3, {"y2", "number", false}},
      {"scroll", 0, {"x", "number", true}},
      {"scroll", 1, {"y", "number", true}},
      {"system_volume_set", 0, {"level", "u32", false}},
      {"caffeinate_stop", 0, {"pid", "u32", false}},
      {"image_resize", 1, {"width", "u32", false}},
      {"image_resize", 2, {"height", "u32", false}},
      {"set_timer", 0, {"seconds", "u64", false}},
      {"flag_ollama_crash", 0, {"errorHint", "text", false}},
      {"mcp_call_tool_direct", 4, {"arguments", "any", false}},
      {"mcp_connect", 5, {"env", "text_map", true}},
      {"tool_search_code", 1, {"filePattern", "text", true}},
      {"calendar_create_event", 3, {"calendarName", "text", true}},
      {"voice_dictate", 0, {"durationSecs", "u64", true}},
      {"screen_capture", 0, {"scaleWidth", "u32", true}},
      {"relay_configure", 3, {"deviceId", "text", true}},
  };
  for (const auto& k : cases) {
    const auto& c = find(k.command);
    ASSERT_LT(k.index, c.params.size()) << k.command;
    const auto& p = c.params[k.index];
    EXPECT_EQ(p.key, k.param.key) << k.command;
    EXPECT_EQ(p.type, k.param.type) << k.command;
    EXPECT_EQ(p.optional, k.param.optional) << k.command;
  }
}

}  // namespace
}  // namespace quor::testdata
