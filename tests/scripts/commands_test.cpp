#include "scripts/commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <map>
#include <sqlite3.h>

#include "core/state_registry.hpp"
#include "scripts/system_control.hpp"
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

// A text with a NUL cannot reach osascript or pkill whole; it is refused before anything runs,
// in the words each command's own failures use.
TEST_F(ScriptsCommands, ANulIsRefusedBeforeAnythingRunsInTheCommandsOwnWords) {
  using namespace std::string_literals;
  fakes_.add("osascript");
  fakes_.add("pkill");
  const std::string nul = "a\0b"s;
  struct Case {
    const char* name;
    json args;
    std::string error;
  };
  const Case cases[] = {
      {"script_applescript", {{"code", "return " + nul}}, "AppleScript failed: nul byte found in provided data"},
      {"script_jxa", {{"code", nul}}, "JXA failed: nul byte found in provided data"},
      {"imessage_send", {{"to", "+15550100"}, {"message", nul}},
       "Message send failed (tried iMessage + SMS): nul byte found in provided data"},
      {"imessage_send", {{"to", nul}, {"message", "hi"}},
       "Message send failed (tried iMessage + SMS): nul byte found in provided data"},
      {"notify", {{"title", nul}, {"body", "b"}}, "Notification error: nul byte found in provided data"},
      {"kill_app", {{"name", "Safari" + nul}}, "nul byte found in provided data"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.name, c.args);
    ASSERT_FALSE(answer) << c.name << ": " << answer->dump();
    EXPECT_EQ(answer.error(), c.error) << c.name;
  }
  EXPECT_TRUE(fakes_.calls("osascript").empty());
  EXPECT_TRUE(fakes_.calls("pkill").empty());
}

// kill_app refuses such a name before its grace between the quit request and the kill: with a
// grace of an hour it still answers at once.
TEST_F(ScriptsCommands, KillAppRefusesANulBeforeItsGrace) {
  using namespace std::string_literals;
  auto answered = std::make_shared<std::promise<core::Result<std::string>>>();
  auto answer = answered->get_future();
  std::thread([answered] {
    answered->set_value(kill_app("Safari\0x"s, {std::chrono::hours(1), OwnProcess{{"Quor"}, ""}}));
  }).detach();
  ASSERT_EQ(answer.wait_for(testkit::wait_limit(std::chrono::seconds(10))), std::future_status::ready);
  EXPECT_EQ(answer.get().error(), "nul byte found in provided data");
}

}  // namespace
}  // namespace quor::scripts
