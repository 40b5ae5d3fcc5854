#include "computer/screen_capture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "computer_fixture.hpp"
#include "core/home.hpp"

namespace quor::computer {
namespace {

namespace fs = std::filesystem;
using testing::ComputerTest;
using testing::reply;
using V = std::vector<std::string>;

class Capture : public ComputerTest {
 protected:
  // A capture program that writes the file named by its last argument.
  void capture_writes() { fakes_.add_script("screencapture", "for a; do last=$a; done; printf 'JPEG' > \"$last\""); }
};

TEST_F(Capture, ScreenCaptureAnswersBase64WithoutLineBreaks) {
  capture_writes();
  fakes_.add("sips", reply("/tmp/x.jpg\n  /tmp/x.jpg\n"));
  fakes_.add("base64", reply("QUJD\nREVG\r\nR0g=\n"));
  struct Case {
    json args;
    std::string width;
  };
  for (const Case& c : std::vector<Case>{{json::object(), "1280"}, {{{"scaleWidth", 480}}, "480"},
                                         {{{"scaleWidth", nullptr}}, "1280"}}) {
    EXPECT_EQ(*call("screen_capture", c.args), json("QUJDREVGR0g="));
    const auto shot = fakes_.calls("screencapture").back().argv;
    ASSERT_EQ(shot.size(), 4u);
    EXPECT_EQ(V(shot.begin(), shot.begin() + 3), (V{"-x", "-t", "jpg"}));
    const std::string path = shot[3];
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(), std::regex("quor_cap_[0-9]+\\.jpg"))) << path;
    EXPECT_EQ(fakes_.calls("sips").back().argv, (V{"--resampleWidth", c.width, path, "--out", path}));
    EXPECT_EQ(fakes_.calls("base64").back().argv, (V{"-i", path}));
    EXPECT_FALSE(fs::exists(path)) << "left behind: " << path;
  }
  // The relay's way in: the plain function.
  EXPECT_EQ(*screen_capture(std::uint32_t{320}), "QUJDREVGR0g=");
  EXPECT_EQ(fakes_.calls("sips").back().argv.at(1), "320");
}

TEST_F(Capture, FailingProgramsAnswerErrors) {
  struct Case {
    std::string name;
    std::optional<testkit::FakeReply> capture, sips, base64;  // none: the program is missing
    std::string error;
    bool file_left;
  };
  const auto ok = reply("");
  const std::vector<Case> cases = {
      {"capture refused", reply("", "could not create image from display\n", 1), ok, reply("QQ=="),
       "Capture error: could not create image from display", false},
      {"capture silent failure", reply("", "", 2), ok, reply("QQ=="), "Capture error: screencapture exited with status 2",
       false},
      {"no capture program", std::nullopt, ok, reply("QQ=="), "Capture error: No such file or directory (os error 2)",
       false},
      {"sips fails", std::nullopt, reply("", "Error: unable to read", 13), reply("QQ=="),
       "Resize error: Error: unable to read", false},
      {"no sips", std::nullopt, std::nullopt, reply("QQ=="), "Resize error: No such file or directory (os error 2)",
       true},
      {"encoder fails", std::nullopt, ok, reply("", "base64: no such file", 1), "Encode error: base64: no such file",
       false},
      {"no encoder", std::nullopt, ok, std::nullopt, "Encode error: No such file or directory (os error 2)", true},
  };
  for (const auto& c : cases) {
    testkit::FakePrograms fakes;
    fakes.only_fakes();
    const bool writes = c.name.rfind("capture", 0) != 0 && c.name != "no capture program";
    if (c.capture) {
      fakes.add("screencapture", *c.capture);
    } else if (writes) {
      fakes.add_script("screencapture", "for a; do last=$a; done; printf 'JPEG' > \"$last\"");
    }
    if (c.sips) fakes.add("sips", *c.sips);
    if (c.base64) fakes.add("base64", *c.base64);
    auto r = screen_capture(std::nullopt);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    if (writes) {
      const std::string path = fakes.calls("screencapture").at(0).argv.at(3);
      EXPECT_EQ(fs::exists(path), c.file_left) << c.name;
      fs::remove(path);
    }
  }
}

TEST_F(Capture, ScreenshotSavesUnderTheDataDirectory) {
  capture_writes();
  auto r = call("screenshot", {{"region", "anything at all"}});
  ASSERT_TRUE(r) << r.error();
  const std::string path = r->get<std::string>();
  const fs::path dir = home_.path() / ".quor" / "screenshots";
  EXPECT_EQ(fs::path(path).parent_path(), dir);
  EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(),
                               std::regex("screenshot_20[0-9]{2}[01][0-9][0-3][0-9]_[0-2][0-9][0-5][0-9][0-6][0-9]\\.png")))
      << path;
  EXPECT_EQ(fakes_.calls("screencapture").at(0).argv, V{path});
  EXPECT_EQ(testkit::read_file(path), "JPEG");
  // Without a region, the same.
  auto again = call("screenshot");
  ASSERT_TRUE(again);
  EXPECT_EQ(fakes_.calls("screencapture").at(1).argv, V{again->get<std::string>()});
}

TEST_F(Capture, ScreenshotFailures) {
  struct Case {
    std::string name;
    std::optional<testkit::FakeReply> capture;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"refused", reply("", "could not create image from display", 1),
       "Screenshot error: could not create image from display"},
      {"wrote nothing", reply(""), "Screenshot error: no image was written"},
      {"missing", std::nullopt, "Screenshot error: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    testkit::FakePrograms fakes;
    fakes.only_fakes();
    if (c.capture) fakes.add("screencapture", *c.capture);
    auto r = screenshot(core::data_dir_in(home_.path()));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  EXPECT_EQ(screenshot(fs::path()).error(), "No home dir");
}

TEST_F(Capture, ScreenshotDirectoryThatCannotBeMade) {
  capture_writes();
  testkit::write_file(home_.path() / ".quor" / "screenshots", "a file where the folder goes");
  auto r = screenshot(core::data_dir_in(home_.path()));
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_TRUE(fakes_.calls("screencapture").empty());
}

}  // namespace
}  // namespace quor::computer
