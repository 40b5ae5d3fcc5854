// imessage_config.json: what a start reads back, what a save writes, and what happens to a file
// that cannot be used.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/home.hpp"
#include "imessage_monitor/config.hpp"
#include "imessage_monitor/monitor.hpp"
#include "testkit.hpp"

namespace quor::imessage_monitor {
namespace {

namespace fs = std::filesystem;

class ImessageConfig : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(quor()); }
  fs::path quor() const { return home_.path() / ".quor"; }
  fs::path file() const { return quor() / "imessage_config.json"; }
  std::vector<fs::path> aside() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(quor()))
      if (e.path().filename().string().starts_with("imessage_config.json.unreadable-")) out.push_back(e.path());
    return out;
  }
  ImessageMonitorState loaded() {
    SharedState state;
    load_config(state, core::data_dir_in(home_.path()));
    return state.with_ignoring_poison([](ImessageMonitorState& s) { return s; });
  }
  MonitorOptions in_home() const {
    MonitorOptions options;
    options.home = home_.path();
    options.data_dir = core::data_dir_in(home_.path());
    return options;
  }
  testkit::TempHome home_;
};

TEST_F(ImessageConfig, WellFormedFilesOverlayEachFieldOfTheRightType) {
  struct Case {
    const char* text;
    std::vector<std::string> whitelist;
    const char* reply_mode;
  };
  const Case cases[] = {
      {R"({"replyMode":"draft","whitelist":["+15550100123","mom@icloud.com"]})", {"+15550100123", "mom@icloud.com"}, "draft"},
      {R"({"whitelist":["a", 5, "b", null, ["c"], "d"]})", {"a", "b", "d"}, "auto"},
      {R"({"whitelist":"a","replyMode":7})", {}, "auto"},
      {R"({"replyMode":"notify","other":1})", {}, "notify"},
      {"{}", {}, "auto"},
  };
  for (const auto& c : cases) {
    testkit::write_file(file(), c.text);
    auto s = loaded();
    EXPECT_EQ(s.whitelist, c.whitelist) << c.text;
    EXPECT_EQ(s.reply_mode, c.reply_mode) << c.text;
    EXPECT_TRUE(aside().empty()) << c.text;
  }
}

TEST_F(ImessageConfig, AMissingFileLeavesTheDefaults) {
  auto s = loaded();
  EXPECT_TRUE(s.whitelist.empty());
  EXPECT_EQ(s.reply_mode, "auto");
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ImessageConfig, ATornOrInvalidFileIsMovedAsideWithItsContentAndTheDefaultsLoad) {
  const char* cases[] = {
      R"({"replyMode":"draft","whitelist":["+155501)",  // torn mid-write
      "[\"+15550100123\"]",                              // not an object
      "\xFF\xFE{}",                                      // not UTF-8
      "",
  };
  for (const char* text : cases) {
    for (const auto& a : aside()) fs::remove(a);
    testkit::write_file(file(), text);
    ::testing::internal::CaptureStderr();
    auto s = loaded();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(s.whitelist.empty()) << text;
    EXPECT_EQ(s.reply_mode, "auto") << text;
    EXPECT_FALSE(fs::exists(file())) << text;
    auto moved = aside();
    ASSERT_EQ(moved.size(), 1u) << text;
    EXPECT_EQ(testkit::read_file(moved[0]), text);
    EXPECT_NE(err.find("[Quor iMessage] Unreadable imessage_config.json"), std::string::npos) << err;
  }
}

// Past the read cap the file is kept, never overwritten by the next save; through a link it is
// the link that moves, and the file it names stays as it was.
TEST_F(ImessageConfig, AFilePastTheReadCapIsKeptAsideDirectOrThroughALink) {
  const std::string head = "{\"whitelist\":[\"mom\"";
  constexpr off_t kSize = (off_t{1} << 20) + 1;
  for (bool linked : {false, true}) {
    for (const auto& a : aside()) fs::remove(a);
    const fs::path big = linked ? home_.path() / "elsewhere.json" : file();
    fs::create_directories(quor());
    testkit::write_file(big, head);
    ASSERT_EQ(::truncate(big.c_str(), kSize), 0);
    if (linked) fs::create_symlink(big, file());
    ::testing::internal::CaptureStderr();
    auto s = loaded();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(s.whitelist.empty()) << linked;
    EXPECT_NE(err.find("[Quor iMessage] Unreadable imessage_config.json (file is larger than 1048576 bytes) moved to "),
              std::string::npos)
        << err;
    auto moved = aside();
    ASSERT_EQ(moved.size(), 1u) << linked;
    EXPECT_EQ(fs::is_symlink(moved[0]), linked);
    ASSERT_TRUE(save_config("auto", {"dad"}, core::data_dir_in(home_.path())));
    EXPECT_FALSE(fs::is_symlink(file()));
    const fs::path kept = linked ? big : moved[0];
    EXPECT_EQ(fs::file_size(kept), static_cast<std::uintmax_t>(kSize)) << linked;
    fs::remove(moved[0]);
    fs::remove(file());
    if (linked) fs::remove(big);
  }
}

TEST_F(ImessageConfig, ADirectoryInThePlaceOfTheFileIsLeftAlone) {
  fs::create_directories(file());
  auto s = loaded();
  EXPECT_TRUE(s.whitelist.empty());
  EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(ImessageConfig, SavedFilesArePrettyPrintedWithReplyModeFirst) {
  ASSERT_TRUE(save_config("notify", {"+1 (555) 010-0123", "mom@icloud.com"}, core::data_dir_in(home_.path())));
  EXPECT_EQ(testkit::read_file(file()),
            "{\n  \"replyMode\": \"notify\",\n  \"whitelist\": [\n    \"+1 (555) 010-0123\",\n    \"mom@icloud.com\"\n  ]\n}");
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(save_config("auto", {}, core::data_dir_in(home_.path())));
  EXPECT_EQ(testkit::read_file(file()), "{\n  \"replyMode\": \"auto\",\n  \"whitelist\": []\n}");
  auto s = loaded();
  EXPECT_TRUE(s.whitelist.empty());
}

TEST_F(ImessageConfig, TheWhitelistAndTheReplyModeSurviveARestart) {
  {
    ImessageMonitor first(in_home());
    first.load_config();
    ASSERT_TRUE(first.set_reply_mode("draft"));
    ASSERT_EQ(first.set_whitelist({"mom@icloud.com"}).value(), "Whitelist updated: 1 contacts");
    ASSERT_TRUE(first.set_reply_mode("notify"));  // reaches the file only with the next whitelist
  }
  ImessageMonitor second(in_home());
  second.load_config();
  EXPECT_EQ(second.whitelist().value(), std::vector<std::string>{"mom@icloud.com"});
  EXPECT_EQ(core::write_record(*second.status()).dump(), R"({"enabled":false,"replyMode":"draft","whitelist":["mom@icloud.com"]})");
}

// A whitelist that could not be saved is not taken: memory keeps the list the file holds.
TEST(ImessageConfigSave, FailuresLeaveTheWhitelistInMemoryAsItWas) {
  testkit::TempHome home;
  fs::create_directories(home.path() / ".quor");
  MonitorOptions options;
  options.home = home.path();
  options.data_dir = core::data_dir_in(home.path());
  ImessageMonitor monitor(options);
  ASSERT_EQ(monitor.set_whitelist({"mom@icloud.com"}).value(), "Whitelist updated: 1 contacts");

  // A folder where the file should be makes the save fail.
  fs::remove(home.path() / ".quor" / "imessage_config.json");
  fs::create_directories(home.path() / ".quor" / "imessage_config.json");
  auto r = monitor.set_whitelist({"a@b.c", "+15550100123"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (home.path() / ".quor" / "imessage_config.json").string() + ": Is a directory (os error 21)");
  EXPECT_EQ(monitor.whitelist().value(), std::vector<std::string>{"mom@icloud.com"});

  // Without ~/.quor, which start-up creates.
  fs::remove_all(home.path() / ".quor");
  r = monitor.set_whitelist({"a@b.c"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(monitor.whitelist().value(), std::vector<std::string>{"mom@icloud.com"});

  ImessageMonitor homeless;  // no home
  r = homeless.set_whitelist({"x@y.z", "+15550100123"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No home dir");
  EXPECT_TRUE(homeless.whitelist()->empty());
}

}  // namespace
}  // namespace quor::imessage_monitor
