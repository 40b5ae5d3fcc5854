#include "scripts/commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sqlite3.h>

#include "core/state_registry.hpp"
#include "scripts_fixture.hpp"

namespace quor::scripts {
namespace {

using core::ParamType;
using testing::ScriptsTest;

class ScriptsCommands : public ScriptsTest {
 protected:
  void SetUp() override {
    ScriptsTest::SetUp();
    for (auto& row : scripts_commands(home_.path())) rows_.emplace(row.name, std::move(row));
  }
  core::CommandResult call(const std::string& name, const json& args = json::object()) {
    return testkit::call_row(rows_, name, args, registry_);
  }
  std::map<std::string, core::CommandRow> rows_;
  core::StateRegistry registry_;
};

TEST_F(ScriptsCommands, RowsMatchTheCommandTable) {
  struct P {
    std::string key;
    ParamType type;
    bool optional;
  };
  const auto T = ParamType::Text;
  const auto U = ParamType::U32;
  const auto U64 = ParamType::U64;
  const std::map<std::string, std::vector<P>> expected = {
      {"notify", {{"title", T, false}, {"body", T, false}}},
      {"script_applescript", {{"code", T, false}}},
      {"script_jxa", {{"code", T, false}}},
      {"notes_list", {{"limit", U, true}}},
      {"notes_create", {{"title", T, false}, {"body", T, false}}},
      {"calendar_today", {}},
      {"calendar_create_event",
       {{"title", T, false}, {"startDate", T, false}, {"endDate", T, false}, {"calendarName", T, true}}},
      {"reminders_today", {}},
      {"reminders_create", {{"title", T, false}, {"notes", T, true}}},
      {"imessage_read", {{"from", T, true}, {"limit", U, true}}},
      {"imessage_send", {{"to", T, false}, {"message", T, false}}},
      {"whatsapp_send", {{"to", T, false}, {"message", T, false}}},
      {"whatsapp_read", {}},
      {"spotify_control", {{"action", T, false}}},
      {"spotify_now_playing", {}},
      {"spotify_play_search", {{"query", T, false}}},
      {"finder_trash", {{"path", T, false}}},
      {"finder_reveal", {{"path", T, false}}},
      {"open_app", {{"name", T, false}}},
      {"open_url", {{"url", T, false}}},
      {"weather", {{"location", T, true}}},
      {"spotlight_search", {{"query", T, false}, {"folder", T, true}}},
      {"clipboard_read", {}},
      {"clipboard_write", {{"text", T, false}}},
      {"system_battery", {}},
      {"disk_space", {}},
      {"wifi_status", {}},
      {"list_running_apps", {}},
      {"system_volume_get", {}},
      {"system_volume_set", {{"level", U, false}}},
      {"top_processes", {{"count", U, true}}},
      {"system_dark_mode_toggle", {}},
      {"system_dnd_toggle", {}},
      {"kill_app", {{"name", T, false}}},
      {"caffeinate_start", {{"reason", T, true}}},
      {"caffeinate_stop", {{"pid", U, false}}},
      {"set_timer", {{"seconds", U64, false}, {"label", T, true}}},
      {"speak", {{"text", T, false}, {"voice", T, true}, {"quality", T, true}}},
      {"speak_voices", {}},
      {"voice_dictate", {{"durationSecs", U64, true}}},
      {"image_convert", {{"path", T, false}, {"format", T, false}}},
      {"image_resize", {{"path", T, false}, {"width", U, false}, {"height", U, false}}},
      {"word_count", {{"text", T, true}}},
  };
  EXPECT_EQ(rows_.size(), expected.size());
  for (const auto& [name, params] : expected) {
    auto it = rows_.find(name);
    ASSERT_NE(it, rows_.end()) << name;
    EXPECT_EQ(it->second.mode, core::Mode::Async) << name;
    ASSERT_EQ(it->second.params.size(), params.size()) << name;
    for (std::size_t i = 0; i < params.size(); ++i) {
      EXPECT_EQ(it->second.params[i].key(), params[i].key) << name;
      EXPECT_EQ(it->second.params[i].type, params[i].type) << name;
      EXPECT_EQ(it->second.params[i].optional, params[i].optional) << name;
    }
  }
}

TEST_F(ScriptsCommands, BodiesAnswerJsonValues) {
  fakes_.add_rule("osascript", "output volume of", reply("35"));
  fakes_.add_rule("osascript", "application process", reply("Finder, Mail"));
  fakes_.add("osascript", reply(""));
  fakes_.add("pmset", reply("batt\n"));
  EXPECT_EQ(*call("script_applescript", {{"code", "return"}}), json(""));
  EXPECT_EQ(*call("system_volume_get"), json(35));
  EXPECT_EQ(*call("list_running_apps"), json({"Finder", "Mail"}));
  EXPECT_EQ(*call("system_battery"), json({{"raw", "batt"}}));
  EXPECT_EQ(*call("wifi_status"), json({{"network", "unknown"}}));
  EXPECT_EQ(*call("spotify_now_playing"), json({{"track", ""}}));
  EXPECT_EQ(*call("calendar_create_event", {{"title", "T"}, {"startDate", "s"}, {"endDate", "e"}, {"calendarName", nullptr}}),
            json("Created event: T"));
  EXPECT_NE(scripts().back().find("tell calendar \"Calendar\""), std::string::npos);
  EXPECT_EQ(*call("notes_list", {{"limit", 3}}), json(""));
  EXPECT_NE(scripts().back().find("{count of notes, 3})"), std::string::npos);
  EXPECT_EQ(call("spotify_control", {{"action", "Play"}}).error(),
            "Unknown action: Play. Use play/pause/next/previous/toggle");
}

TEST_F(ScriptsCommands, ImessageReadAnswersAnArrayOfRecords) {
  const auto db_path = home_.path() / "Library/Messages/chat.db";
  std::filesystem::create_directories(db_path.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT);"
                         "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, is_from_me INTEGER,"
                         " date INTEGER, handle_id INTEGER);"
                         "INSERT INTO handle VALUES (1, '+15550100');"
                         "INSERT INTO message VALUES (1, 'hi', 0, 0, 1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  auto r = call("imessage_read", {{"from", "555"}, {"limit", nullptr}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, ordered_json::parse(R"([{"sender":"+15550100","text":"hi","date":"2001-01-01 00:00","is_from_me":false}])"));
}

}  // namespace
}  // namespace quor::scripts
