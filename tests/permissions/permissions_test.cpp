#include "permissions/permissions.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/sqlite.hpp"
#include "permissions/commands.hpp"
#include "scripts/messages.hpp"
#include "testkit.hpp"

namespace quor::permissions {
namespace {

namespace fs = std::filesystem;

class Permissions : public ::testing::Test {
 protected:
  fs::path chat_db() const { return home.path() / "Library/Messages/chat.db"; }
  ProbeSettings in_home() const {
    ProbeSettings settings;
    settings.home = home.path();
    return settings;
  }
  testkit::TempHome home;
  testkit::FakePrograms fakes;
};

TEST_F(Permissions, FullDiskAccessFromTheMessagesDatabase) {
  EXPECT_TRUE(probe_full_disk_access(in_home()));  // no Messages database

  fs::create_directories(chat_db());  // present but cannot be opened as a database
  EXPECT_FALSE(probe_full_disk_access(in_home()));
  fs::remove(chat_db());

  testkit::write_file(chat_db(), std::string(4096, 'x'));  // not a database
  EXPECT_FALSE(probe_full_disk_access(in_home()));
  fs::remove(chat_db());

  ASSERT_EQ(::mkfifo(chat_db().c_str(), 0600), 0);  // never opened: it would wait for a writer
  EXPECT_FALSE(probe_full_disk_access(in_home()));
  fs::remove(chat_db());

  {
    auto db = core::Database::open(chat_db().string());
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->exec("CREATE TABLE handle (id INTEGER)").has_value());
  }
  EXPECT_FALSE(probe_full_disk_access(in_home()));  // no message table
  {
    auto db = core::Database::open(chat_db().string());
    ASSERT_TRUE(db->exec("CREATE TABLE message (id INTEGER)").has_value());
  }
  EXPECT_TRUE(probe_full_disk_access(in_home()));
}

// A link loop at the database is no refused permission: the probe and the reader agree on it,
// and the reader names the loop instead of sending the user to grant what is granted.
TEST_F(Permissions, ALinkLoopAtTheMessagesDatabaseIsNamedNotTakenForAMissingPermission) {
  fs::create_directories(chat_db().parent_path());
  const fs::path other = chat_db().parent_path() / "other.db";
  for (const fs::path& to : {chat_db(), other}) {
    SCOPED_TRACE(to.string());
    fs::remove(chat_db());
    fs::remove(other);
    fs::create_symlink(to, chat_db());
    if (to == other) fs::create_symlink(chat_db(), other);
    EXPECT_TRUE(probe_full_disk_access(in_home()));
    EXPECT_EQ(scripts::imessage_read(std::nullopt, std::nullopt, home.path()).error(),
              "Cannot open Messages DB: " + chat_db().string() + " is a link loop");
  }
}

TEST_F(Permissions, ScreenRecordingNeedsARealImageAndLeavesNoFile) {
  struct Case {
    int bytes;
    int status;
    bool granted;
  };
  for (const Case& c : {Case{5000, 0, false}, Case{5001, 0, true}, Case{6000, 1, false}, Case{0, 0, false}}) {
    testkit::FakePrograms local;
    local.add_script("screencapture", "head -c " + std::to_string(c.bytes) + " /dev/zero > \"$4\"\nexit " +
                                          std::to_string(c.status));
    EXPECT_EQ(probe_screen_recording(), c.granted) << c.bytes << " bytes, status " << c.status;
    auto calls = local.calls("screencapture");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].argv.size(), 4u);
    EXPECT_EQ((std::vector<std::string>(calls[0].argv.begin(), calls[0].argv.begin() + 3)),
              (std::vector<std::string>{"-x", "-t", "jpg"}));
    fs::path image = calls[0].argv[3];
    EXPECT_EQ(image.filename(), "quor_perm_test_screen.jpg");
    EXPECT_FALSE(fs::exists(image));
    EXPECT_FALSE(fs::exists(image.parent_path())) << "private capture folder left behind";
  }
}

TEST_F(Permissions, ScriptProbesJudgeTheExactOutput) {
  struct Case {
    std::string out;
    bool granted;
  };
  for (const Case& c : {Case{"true\n", true}, Case{"\n\n1\n\n", true}, Case{"  true  ", true}, Case{"false\n", false},
                        Case{"0\n", false}, Case{"True\n", false}, Case{"", false}}) {
    testkit::FakePrograms local;
    local.add("osascript", {c.out, "", 1});  // the exit status does not count
    EXPECT_EQ(probe_accessibility(), c.granted) << '"' << c.out << '"';
    EXPECT_EQ(probe_microphone(), c.granted) << '"' << c.out << '"';
    auto calls = local.calls("osascript");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"-l", "JavaScript", "-e",
                                                        "ObjC.import('ApplicationServices'); $.AXIsProcessTrusted()"}));
    EXPECT_EQ(calls[1].argv[3],
              "ObjC.import('AVFoundation');\nvar status = "
              "$.AVCaptureDevice.authorizationStatusForMediaType($.AVMediaTypeAudio);\nstatus === 3");
  }
}

TEST_F(Permissions, StalledProbesReportFalseWithinTheirBound) {
  fakes.add("osascript", {"true", "", 0, 30.0});
  fakes.add("screencapture", {"", "", 0, 30.0});
  ProbeSettings settings = in_home();
  settings.timeout = std::chrono::milliseconds(300);
  auto start = std::chrono::steady_clock::now();
  PermissionStatus status = check_permissions(settings);
  // Under one stalled probe's 30 s, so the time-outs ended them; the rest is margin for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_TRUE(status.full_disk_access);
  EXPECT_FALSE(status.screen_recording);
  EXPECT_FALSE(status.accessibility);
  EXPECT_FALSE(status.microphone);
}

TEST_F(Permissions, StatusKeysKeepTheirOrder) {
  fakes.add("osascript", {"1", "", 0});
  fakes.add("screencapture", {"", "", 1});
  EXPECT_EQ(to_json(check_permissions(in_home())).dump(),
            R"({"full_disk_access":true,"screen_recording":false,"accessibility":true,"microphone":true})");
  auto rows = permissions_commands(home.path());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "check_permissions");
  EXPECT_EQ(rows[0].mode, core::Mode::Async);
  EXPECT_TRUE(rows[0].params.empty());
  core::StateRegistry states;
  auto answer = testkit::call_row(rows[0], json::object(), states);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["microphone"], true);
}

TEST_F(Permissions, OpenSettingsTable) {
  fakes.add("open");
  EXPECT_EQ(open_permission_settings("microphone").value(), "Opened Settings for Microphone");
  EXPECT_EQ(fakes.calls("open")[0].argv,
            std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"});
  EXPECT_EQ(open_permission_settings("full_disk_access").value(), "Opened Settings for Full Disk Access");
  EXPECT_EQ(fakes.calls("open")[1].argv,
            std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles"});

  EXPECT_EQ(open_permission_settings("calendar").value(),
            "Opened System Settings — navigate to Privacy & Security → Calendars");
  auto calls = fakes.calls("open");
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].argv, std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy"});
  EXPECT_EQ(calls[3].argv, (std::vector<std::string>{"-a", "System Settings"}));

  for (const char* bad : {"Microphone", "Full Disk Access", "screen_recording "})
    EXPECT_EQ(open_permission_settings(bad).error(), std::string("Unknown permission: ") + bad);
  EXPECT_EQ(fakes.calls("open").size(), 4u);
}

TEST_F(Permissions, FailedPaneOpenReportsTheFallback) {
  fakes.add("open");
  fakes.add_rule("open", "Privacy_Accessibility", {"", "LSOpenURLsWithRole() failed", 1});
  EXPECT_EQ(open_permission_settings("accessibility").value(),
            "Opened System Settings — navigate to Privacy & Security → Accessibility");
  EXPECT_EQ(fakes.calls("open").size(), 3u);

  testkit::FakePrograms failing;
  failing.add("open", {"", "The application cannot be opened.", 1});
  auto failed = open_permission_settings("reminders");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Failed to open System Settings: The application cannot be opened.");
}

TEST_F(Permissions, AnOpenThatHangsIsReportedAsTimedOut) {
  fakes.add("open", {"", "", 0, 30.0});
  auto failed = open_permission_settings("reminders", std::chrono::milliseconds(250));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Failed to open System Settings: open did not answer within 0.25 s and was stopped");
  // A pane that hangs falls back to the general pane, whose hang is what the answer names.
  EXPECT_EQ(open_permission_settings("microphone", std::chrono::milliseconds(1000)).error(),
            "Failed to open System Settings: open did not answer within 1 s and was stopped");
}

}  // namespace
}  // namespace quor::permissions
