// The observer's JSON forms, its application lists and its suggestion rules.
#include <gtest/gtest.h>

#include "observer/probes.hpp"
#include "observer/records.hpp"
#include "observer/rules.hpp"

namespace quor::observer {
namespace {

const std::string kTs = "2026-03-10T10:00:05+00:00";

TEST(ObserverRecords, EachPayloadListsItsKeysInFieldOrder) {
  ObserverState state;
  state.last_app = "Xcode";
  state.hour_started = 491234;
  EXPECT_EQ(to_json(state).dump(),
            R"({"enabled":false,"last_app":"Xcode","glance_interval_secs":45,"user_interval_secs":45,)"
            R"("consecutive_same_app":0,"battery_saver":false,"observations_this_hour":0,"hour_started":491234})");
  EXPECT_EQ(to_json(AppSwitchEvent{"Mail", "Zed", kTs}).dump(),
            R"({"from":"Mail","to":"Zed","timestamp":"2026-03-10T10:00:05+00:00"})");
  EXPECT_EQ(to_json(IdleEvent{35.5, "Zed", kTs}).dump(),
            R"({"seconds":35.5,"app":"Zed","timestamp":"2026-03-10T10:00:05+00:00"})");
  EXPECT_EQ(to_json(GlanceEvent{"QUJD", "Notes", "", 3.25, 480, kTs}).dump(),
            R"({"image":"QUJD","app":"Notes","url":"","idle_seconds":3.25,"resolution":480,)"
            R"("timestamp":"2026-03-10T10:00:05+00:00"})");
}

TEST(ObserverRecords, ConfidenceIsWrittenAsItsShortDecimal) {
  for (float f : {0.4f, 0.5f, 0.6f, 0.7f}) {
    ProactiveSuggestion s{"t", "s", "a", "c", f, kTs};
    const std::string dumped = to_json(s)["confidence"].dump();
    EXPECT_EQ(dumped.size(), 3u) << dumped;  // "0.4", never "0.4000000059604645"
    EXPECT_FLOAT_EQ(static_cast<float>(to_json(s)["confidence"].get<double>()), f);
  }
}

TEST(ObserverLists, NamesMatchWholeAndCaseSensitive) {
  struct Case {
    const char* name;
    bool browser, editor, meeting, mail, terminal;
  };
  const Case cases[] = {
      {"Safari", true, false, false, false, false},
      {"Google Chrome", true, false, false, false, false},
      {"Safari ", false, false, false, false, false},
      {"safari", false, false, false, false, false},
      {"Visual Studio Code - Insiders", false, true, false, false, false},
      {"visual studio code - insiders", false, false, false, false, false},
      {"Visual Studio", false, false, false, false, false},
      {"zoom.us", false, false, true, false, false},
      {"Zoom.us", false, false, false, false, false},
      {"Canary Mail", false, false, false, true, false},
      {"Terminal", false, false, false, false, true},
      {"iTerm", false, false, false, false, false},
      {"", false, false, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_browser(c.name), c.browser) << c.name;
    EXPECT_EQ(is_code_editor(c.name), c.editor) << c.name;
    EXPECT_EQ(is_meeting_app(c.name), c.meeting) << c.name;
    EXPECT_EQ(is_mail_app(c.name), c.mail) << c.name;
    EXPECT_EQ(is_terminal(c.name), c.terminal) << c.name;
  }
}

TEST(ObserverRules, SwitchRulesTakeTheFirstMatch) {
  struct Case {
    const char* from;
    const char* to;
    const char* url;
    const char* trigger;  // "" for no suggestion
    const char* context;
    float confidence;
  };
  const Case cases[] = {
      {"zoom.us", "Cursor", "", "meeting_to_code", "from:zoom.us to:Cursor", 0.7f},
      {"Zoom.us", "Cursor", "", "", "", 0},
      {"Slack", "Mail", "", "opened_email", "app:Mail", 0.5f},
      {"Xcode", "Terminal", "", "code_to_terminal", "from:Xcode to:Terminal", 0.6f},
      {"Safari", "Terminal", "", "", "", 0},
      {"Finder", "Safari", "https://docs.python.org/3/", "reading_docs", "url:https://docs.python.org/3/", 0.5f},
      {"Finder", "Arc", "https://stackoverflow.com/q/1", "reading_docs", "url:https://stackoverflow.com/q/1", 0.5f},
      {"Finder", "Firefox", "https://github.com/x/y", "reading_docs", "url:https://github.com/x/y", 0.5f},
      {"Finder", "Safari", "https://DOCS.example.com", "", "", 0},
      {"Finder", "Safari", "https://news.example.com", "", "", 0},
      {"Finder", "Notes", "https://docs.python.org/", "", "", 0},
      {"Finder", "Zed", "", "", "", 0},
  };
  for (const auto& c : cases) {
    auto s = generate_app_switch_suggestion(c.from, c.to, c.url, kTs);
    if (std::string(c.trigger).empty()) {
      EXPECT_FALSE(s) << c.from << " -> " << c.to << ": " << (s ? s->trigger : "");
      continue;
    }
    ASSERT_TRUE(s) << c.from << " -> " << c.to;
    EXPECT_EQ(s->trigger, c.trigger);
    EXPECT_EQ(s->context, c.context);
    EXPECT_EQ(s->confidence, c.confidence);
    EXPECT_EQ(s->timestamp, kTs);
  }
  auto mail = generate_app_switch_suggestion("Finder", "Mail", "", kTs);
  ASSERT_TRUE(mail);
  EXPECT_EQ(to_json(*mail).dump(),
            R"({"trigger":"opened_email","suggestion":"Checking messages? I can summarize what's new.",)"
            R"("action":"summarize_messages","context":"app:Mail","confidence":0.5,)"
            R"("timestamp":"2026-03-10T10:00:05+00:00"})");
}

TEST(ObserverRules, IdleRuleWantsAnEditorStrictlyBetweenOneAndThreeMinutes) {
  struct Case {
    const char* app;
    double idle;
    bool fires;
  };
  const Case cases[] = {{"Xcode", 60.0, false}, {"Xcode", 60.5, true}, {"Xcode", 179.9, true},
                        {"Xcode", 180.0, false}, {"Notes", 90.0, false}, {"Zed", 95.0, true}};
  for (const auto& c : cases) EXPECT_EQ(generate_idle_suggestion(c.app, c.idle, kTs).has_value(), c.fires) << c.app << c.idle;
  auto s = generate_idle_suggestion("Zed", 95.9, kTs);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->trigger, "idle_in_editor");
  EXPECT_EQ(s->suggestion, "Looks like you're thinking. Want me to review your recent changes?");
  EXPECT_EQ(s->action, "review_changes");
  EXPECT_EQ(s->context, "app:Zed idle:95s");
  EXPECT_FLOAT_EQ(s->confidence, 0.4f);
}

}  // namespace
}  // namespace quor::observer
