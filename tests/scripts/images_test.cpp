#include "scripts/images.hpp"

#include <gtest/gtest.h>

#include "scripts/commands.hpp"
#include "scripts_fixture.hpp"

namespace quor::scripts {
namespace {

using testing::ScriptsTest;
using V = std::vector<std::string>;

class Images : public ScriptsTest {
 protected:
  std::string home(const std::string& rest) const { return (home_.path() / rest).string(); }
};

TEST(ConvertedPath, ReplacesOnlyTheLastExtensionOfTheFileName) {
  struct Case {
    std::string path, format, out;
  };
  const std::vector<Case> cases = {
      {"/p/photo.heic", "png", "/p/photo.png"},
      {"archive.tar.gz", "zip", "archive.tar.zip"},
      {"/p/scan", "pdf", "/p/scan.pdf"},
      {"/p/.hidden", "png", "/p/.hidden.png"},
      {"/dir.d/file", "jpeg", "/dir.d/file.jpeg"},
      {"/p/same.png", "png", "/p/same.png"},
      {"trailing.", "gif", "trailing.gif"},
  };
  for (const auto& c : cases) EXPECT_EQ(converted_path(c.path, c.format), c.out) << c.path;
}

TEST_F(Images, ConvertPassesTheHomeBasedPathsAndReportsTheOutput) {
  fakes_.add("sips");
  EXPECT_EQ(*image_convert("~/Pictures/photo.heic", "png", home_.path()), "Converted to " + home("Pictures/photo.png"));
  EXPECT_EQ(fakes_.calls("sips").at(0).argv,
            (V{"-s", "format", "png", home("Pictures/photo.heic"), "--out", home("Pictures/photo.png")}));
  EXPECT_EQ(*image_convert("/tmp/scan", "pdf", home_.path()), "Converted to /tmp/scan.pdf");
}

// sips has no "--": a relative path that begins with "-" is handed over as "./-..." (the same
// file), so it can never be read as an option.
TEST_F(Images, APathThatBeginsWithADashStaysAPath) {
  fakes_.add("sips");
  EXPECT_EQ(*image_convert("-o.heic", "png", home_.path()), "Converted to ./-o.png");
  EXPECT_EQ(*image_resize("--help", 10, 20, home_.path()), "Resized ./--help to 10x20");
  auto calls = fakes_.calls("sips");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (V{"-s", "format", "png", "./-o.heic", "--out", "./-o.png"}));
  EXPECT_EQ(calls[1].argv, (V{"--resampleHeightWidth", "20", "10", "./--help"}));
}

TEST_F(Images, ResizePassesHeightBeforeWidth) {
  fakes_.add("sips");
  EXPECT_EQ(*image_resize("~/a.png", 800, 600, home_.path()), "Resized " + home("a.png") + " to 800x600");
  EXPECT_EQ(fakes_.calls("sips").at(0).argv, (V{"--resampleHeightWidth", "600", "800", home("a.png")}));
}

TEST_F(Images, FailuresOfSipsAreReported) {
  struct Case {
    std::string name;
    std::optional<testkit::FakeReply> sips;  // none: not installed
    std::string convert_error, resize_error;
  };
  const std::vector<Case> cases = {
      {"complains", reply("", "Error: Unable to render destination image\n", 13),
       "Convert error: Error: Unable to render destination image", "sips error: Error: Unable to render destination image"},
      {"silent", reply("", "", 1), "Convert error: sips exited with status 1", "sips error: sips exited with status 1"},
      {"missing", std::nullopt, "Convert error: No such file or directory (os error 2)",
       "sips error: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    testkit::FakePrograms fakes;
    fakes.only_fakes();
    if (c.sips) fakes.add("sips", *c.sips);
    EXPECT_EQ(image_convert("/p/x.heic", "png", home_.path()).error(), c.convert_error) << c.name;
    EXPECT_EQ(image_resize("/p/x.png", 10, 20, home_.path()).error(), c.resize_error) << c.name;
  }
}

TEST_F(Images, NoHomeForATildePath) {
  fakes_.add("sips");
  const std::filesystem::path no_home;
  EXPECT_EQ(image_convert("~/x.png", "jpeg", no_home).error(), "No home dir");
  EXPECT_EQ(image_resize("~/x.png", 1, 1, no_home).error(), "No home dir");
  EXPECT_TRUE(fakes_.calls("sips").empty());
  EXPECT_EQ(*image_convert("/abs/x.png", "jpeg", no_home), "Converted to /abs/x.jpeg");
}

TEST(CountText, BytesLinesAndWhiteSpaceSeparatedWords) {
  struct Case {
    std::string text;
    std::uint64_t characters, lines, words;
  };
  const std::vector<Case> cases = {
      {"", 0, 0, 0},
      {"caf\xC3\xA9 cr\xC3\xA8mes", 13, 1, 2},
      {"a\nb\n", 4, 2, 2},
      {"a\nb", 3, 2, 2},
      {"\n", 1, 1, 0},
      {"\n\n", 2, 2, 0},
      {"one  two\tthree", 14, 1, 3},
      {"a\xC2\xA0" "b\xE3\x80\x80" "c\xE2\x80\xA8" "d", 12, 1, 4},  // no-break, ideographic and line separators
      {"\xF0\x9F\x98\x80", 4, 1, 1},
      {"  lead and trail  \r\n", 20, 1, 3},
  };
  for (const auto& c : cases) {
    const TextCounts n = count_text(c.text);
    EXPECT_EQ(n.characters, c.characters) << c.text;
    EXPECT_EQ(n.lines, c.lines) << c.text;
    EXPECT_EQ(n.words, c.words) << c.text;
  }
}

TEST_F(Images, WordCountReadsTheClipboardOnlyWithoutText) {
  fakes_.add("pbpaste", reply("two words\n", "", 1));
  std::vector<core::CommandRow> rows = scripts_commands(home_.path());
  auto r = testkit::call_row(rows, "word_count", {{"text", ""}});
  EXPECT_EQ(r->dump(), R"({"characters":0,"lines":0,"words":0})");
  EXPECT_TRUE(fakes_.calls("pbpaste").empty());
  r = testkit::call_row(rows, "word_count", json::object());
  EXPECT_EQ(r->dump(), R"({"characters":10,"lines":1,"words":2})");
  EXPECT_EQ(fakes_.calls("pbpaste").size(), 1u);
  fakes_.add("pbpaste", reply("x"));
  EXPECT_EQ(testkit::call_row(rows, "word_count", {{"text", nullptr}})->dump(),
            R"({"characters":1,"lines":1,"words":1})");
}

TEST_F(Images, WordCountWithoutPbpaste) {
  auto r = word_count(std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace quor::scripts
