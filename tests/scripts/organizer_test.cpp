#include "scripts/organizer.hpp"

#include <gtest/gtest.h>

#include "scripts_fixture.hpp"

namespace quor::scripts {
namespace {

using testing::applescript_literals;
using testing::hostile_texts;
using testing::ScriptsTest;
using V = std::vector<std::string>;

class Organizer : public ScriptsTest {};

TEST_F(Organizer, NotesListInsertsTheLimit) {
  fakes_.add("osascript", reply("Groceries\nIdeas\n"));
  EXPECT_EQ(*notes_list(std::nullopt), "Groceries\nIdeas");
  ASSERT_TRUE(notes_list(5u));
  auto all = scripts();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0],
            "tell application \"Notes\"\n"
            "    set output to \"\"\n"
            "    set noteList to notes 1 thru (minimum of {count of notes, 20})\n"
            "    repeat with n in noteList\n"
            "        set output to output & (name of n) & linefeed\n"
            "    end repeat\n"
            "    return output\n"
            "end tell");
  EXPECT_NE(all[1].find("{count of notes, 5})"), std::string::npos);
}

// A script that fails without a word (Calendar when it is not allowed yet) ends with its status,
// never with a bare colon.
TEST_F(Organizer, SilentFailuresEndWithTheExitStatus) {
  fakes_.add("osascript", reply("", "", 1));
  EXPECT_EQ(calendar_today().error(), "Calendar error: exit status 1");
  EXPECT_EQ(notes_list(std::nullopt).error(), "Notes error: exit status 1");
  EXPECT_EQ(*reminders_today(), "Reminders error: exit status 1");
}

TEST_F(Organizer, ErrorsCarryTheirPrefixes) {
  fakes_.add("osascript", reply("", "app says no\n", 1));
  EXPECT_EQ(notes_list(std::nullopt).error(), "Notes error: app says no");
  EXPECT_EQ(notes_create("t", "b").error(), "Notes create error: app says no");
  EXPECT_EQ(calendar_today().error(), "Calendar error: app says no");
  EXPECT_EQ(calendar_create_event("t", "s", "e", std::nullopt).error(), "Calendar create error: app says no");
  EXPECT_EQ(reminders_create("t", std::nullopt).error(), "Reminders create error: app says no");
  // Due reminders answer a failure as their text.
  auto due = reminders_today();
  ASSERT_TRUE(due);
  EXPECT_EQ(*due, "Reminders error: app says no");
}

TEST_F(Organizer, CreationScriptsAreExact) {
  fakes_.add("osascript");
  EXPECT_EQ(*notes_create("Say \"hi\"", "a\\b"), "Created note: Say \"hi\"");
  EXPECT_EQ(*calendar_create_event("Standup", "March 5, 2024 9:00 AM", "March 5, 2024 9:15 AM", std::nullopt),
            "Created event: Standup");
  EXPECT_EQ(*reminders_create("Call mum", std::nullopt), "Reminder created: Call mum");
  EXPECT_EQ(*reminders_create("Pay", std::string("rent")), "Reminder created: Pay");
  auto all = scripts();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0],
            "tell application \"Notes\"\n"
            "    make new note at folder \"Notes\" with properties {name:\"Say \\\"hi\\\"\", body:\"a\\\\b\"}\n"
            "end tell");
  EXPECT_EQ(all[1],
            "tell application \"Calendar\"\n"
            "    tell calendar \"Calendar\"\n"
            "        make new event with properties {summary:\"Standup\", start date:date \"March 5, 2024 9:00 AM\", "
            "end date:date \"March 5, 2024 9:15 AM\"}\n"
            "    end tell\n"
            "end tell");
  EXPECT_EQ(all[2], "tell application \"Reminders\" to make new reminder with properties {name:\"Call mum\"}");
  EXPECT_EQ(all[3],
            "tell application \"Reminders\" to make new reminder with properties {name:\"Pay\", body:\"rent\"}");
}

// Each hostile text must come back as exactly the literal it was put in.
class OrganizerEscaping : public Organizer {
 protected:
  template <class Run, class Expect>
  void check(Run run, Expect expect) {
    fakes_.add("osascript");
    for (const auto& t : hostile_texts()) {
      ASSERT_TRUE(run(t)) << t;
      EXPECT_EQ(applescript_literals(scripts().back()), expect(t)) << t;
    }
  }
};

TEST_F(OrganizerEscaping, NotesCreate) {
  check([](const std::string& t) { return notes_create(t, t + "1"); },
        [](const std::string& t) { return V{"Notes", "Notes", t, t + "1"}; });
}

TEST_F(OrganizerEscaping, CalendarCreateEvent) {
  check([](const std::string& t) { return calendar_create_event(t, t + "s", t + "e", t + "c"); },
        [](const std::string& t) { return V{"Calendar", t + "c", t, t + "s", t + "e"}; });
}

TEST_F(OrganizerEscaping, RemindersCreateWithNotes) {
  check([](const std::string& t) { return reminders_create(t, t + "n"); },
        [](const std::string& t) { return V{"Reminders", t, t + "n"}; });
}

TEST_F(OrganizerEscaping, RemindersCreateWithoutNotes) {
  check([](const std::string& t) { return reminders_create(t, std::nullopt); },
        [](const std::string& t) { return V{"Reminders", t}; });
}

TEST_F(Organizer, CalendarTodayAnswersNoEventsOnEmptyOutput) {
  fakes_.add_rule("osascript", ".", reply("\n"));
  EXPECT_EQ(*calendar_today(), "No events today");
  const std::string script = only_script();
  EXPECT_EQ(script.front(), '\n');
  EXPECT_NE(script.find("whose start date \xE2\x89\xA5 today and start date < tomorrow"), std::string::npos);
  EXPECT_NE(script.find("(summary of evt) & \" \xE2\x80\x94 \" & (start date of evt) & linefeed"), std::string::npos);
}

TEST_F(Organizer, CalendarTodayAndRemindersPassTheListsThrough) {
  fakes_.add_rule("osascript", "Calendar", reply("Standup \xE2\x80\x94 Tuesday 5 March 2024 at 09:00:00\nLunch \xE2\x80\x94 x\n"));
  fakes_.add_rule("osascript", "Reminders", reply("\xE2\x98\x90 Milk\n\xE2\x98\x90 Bread\n"));
  EXPECT_EQ(*calendar_today(), "Standup \xE2\x80\x94 Tuesday 5 March 2024 at 09:00:00\nLunch \xE2\x80\x94 x");
  EXPECT_EQ(*reminders_today(), "\xE2\x98\x90 Milk\n\xE2\x98\x90 Bread");
  auto all = scripts();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NE(all[1].find("every reminder whose completed is false and due date \xE2\x89\xA4 (current date)"),
            std::string::npos);
  EXPECT_NE(all[1].find("if output is \"\" then return \"No reminders due today\""), std::string::npos);
}

}  // namespace
}  // namespace quor::scripts
