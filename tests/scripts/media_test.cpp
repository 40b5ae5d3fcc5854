#include "scripts/media.hpp"

#include <gtest/gtest.h>

#include "scripts_fixture.hpp"

namespace quor::scripts {
namespace {

using testing::applescript_literals;
using testing::hostile_texts;
using testing::ScriptsTest;
using V = std::vector<std::string>;

class Media : public ScriptsTest {};

TEST_F(Media, SpotifyControlMapsActions) {
  fakes_.add("osascript");
  const std::vector<std::pair<std::string, std::string>> table = {
      {"play", "play"},         {"resume", "play"},          {"pause", "pause"},
      {"toggle", "playpause"},  {"next", "next track"},      {"skip", "next track"},
      {"prev", "previous track"}, {"previous", "previous track"},
  };
  for (const auto& [action, command] : table) {
    EXPECT_EQ(*spotify_control(action), "Spotify: " + action);
    EXPECT_EQ(scripts().back(), "tell application \"Spotify\" to " + command) << action;
  }
  EXPECT_EQ(spotify_control("Play").error(), "Unknown action: Play. Use play/pause/next/previous/toggle");
  EXPECT_EQ(spotify_control("play\" & quit").error(),
            "Unknown action: play\" & quit. Use play/pause/next/previous/toggle");
  EXPECT_EQ(scripts().size(), table.size());
}

TEST_F(Media, SpotifyErrorsAndNowPlaying) {
  fakes_.add("osascript", reply("", "Spotify got an error\n", 1));
  EXPECT_EQ(spotify_control("pause").error(), "Spotify error: Spotify got an error");
  EXPECT_EQ(json(core::write_record(spotify_now_playing())), json({{"track", "not running"}}));
  testkit::FakePrograms playing;
  playing.add("osascript", reply("So What \xE2\x80\x94 Miles Davis [Kind of Blue]\n"));
  EXPECT_EQ(json(core::write_record(spotify_now_playing())), json({{"track", "So What \xE2\x80\x94 Miles Davis [Kind of Blue]"}}));
  auto s = playing.calls("osascript").at(0).argv.at(1);
  EXPECT_EQ(s.rfind("\nif application \"Spotify\" is running then\n", 0), 0u);
}

TEST_F(Media, SpotifySearchOpensTheEncodedAddress) {
  fakes_.add("open");
  EXPECT_EQ(*spotify_play_search("jazz & blues?"), "Searching Spotify for: jazz & blues?");
  EXPECT_EQ(fakes_.calls("open").at(0).argv, V{"spotify:search:jazz%20%26%20blues%3F"});
}

TEST_F(Media, TrashAddressesExactlyThatFile) {
  fakes_.add("osascript");
  for (const auto& t : hostile_texts()) {
    const std::string path = "/tmp/" + t;
    EXPECT_EQ(*finder_trash(path), "Moved to trash: " + path);
    EXPECT_EQ(applescript_literals(scripts().back()), (V{"Finder", path}));
  }
  EXPECT_EQ(scripts().front(),
            "tell application \"Finder\" to move POSIX file \"/tmp/Say \\\"hi\\\"\" to trash");
  testkit::FakePrograms failing;
  failing.add("osascript", reply("", "not found", 1));
  EXPECT_EQ(finder_trash("/x").error(), "Trash error: not found");
}

TEST_F(Media, OpenPassesOutsideValuesAsArguments) {
  fakes_.add("open");
  EXPECT_EQ(*finder_reveal("-a Terminal"), "Revealed -a Terminal");
  EXPECT_EQ(*open_app("Nonexistent App"), "Opened Nonexistent App");
  EXPECT_EQ(*open_url("--args"), "Opened --args");
  auto calls = fakes_.calls("open");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].argv, (V{"-R", "--", "-a Terminal"}));
  EXPECT_EQ(calls[1].argv, (V{"-a", "Nonexistent App"}));
  EXPECT_EQ(calls[2].argv, (V{"--", "--args"}));
}

TEST_F(Media, OpenFailuresAreReported) {
  fakes_.add("open", reply("", "Unable to find application named 'Nope'\n", 1));
  EXPECT_EQ(open_app("Nope").error(), "Open app error: Unable to find application named 'Nope'");
  EXPECT_EQ(finder_reveal("/missing").error(), "Finder reveal error: Unable to find application named 'Nope'");
  EXPECT_EQ(open_url("x:").error(), "Open URL error: Unable to find application named 'Nope'");
  testkit::FakePrograms silent;
  silent.add("open", reply("", "", 2));
  EXPECT_EQ(open_url("x:").error(), "Open URL error: open exited with status 2");
  EXPECT_EQ(spotify_play_search("x").error(), "open exited with status 2");
}

TEST_F(Media, OpenThatCannotStart) {
  auto r = open_app("Safari");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Open app error: ", 0), 0u);
  EXPECT_GT(r.error().size(), std::string("Open app error: ").size());
}

TEST_F(Media, WeatherAsksTheServiceForOneLine) {
  testkit::LoopbackHttpServer server([](const testkit::HttpRequestSeen& req) {
    testkit::HttpReply reply;
    reply.body = req.target == "/?format=3" ? "  Here: \xE2\x98\x80\xEF\xB8\x8F +21\xC2\xB0" "C\n" : "New York: +5\xC2\xB0" "C\n";
    return reply;
  });
  EXPECT_EQ(*weather(std::nullopt, server.base_url()), "Here: \xE2\x98\x80\xEF\xB8\x8F +21\xC2\xB0" "C");
  EXPECT_EQ(*weather(std::string("New York"), server.base_url()), "New York: +5\xC2\xB0" "C");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/?format=3");
  EXPECT_EQ(seen[1].target, "/New%20York?format=3");
}

TEST_F(Media, WeatherWithoutServiceAnswersNothing) {
  unsigned short port;
  {
    testkit::LoopbackHttpServer gone([](const testkit::HttpRequestSeen&) { return testkit::HttpReply{}; });
    port = gone.port();
  }
  auto r = weather(std::string("x"), "http://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "");
}

TEST_F(Media, SpotlightKeepsThirtyPaths) {
  std::string out;
  for (int i = 0; i < 45; ++i) out += "/Users/me/file" + std::to_string(i) + ".txt\r\n";
  fakes_.add("mdfind", reply(out, "warning", 1));
  auto r = spotlight_search("kind:pdf budget", std::nullopt);
  ASSERT_TRUE(r);
  std::string expected;
  for (int i = 0; i < 30; ++i) expected += (i ? "\n" : "") + ("/Users/me/file" + std::to_string(i) + ".txt");
  EXPECT_EQ(*r, expected);
  ASSERT_TRUE(spotlight_search("report", std::string("/Users/me/Documents")));
  auto calls = fakes_.calls("mdfind");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, V{"kind:pdf budget"});
  EXPECT_EQ(calls[1].argv, (V{"-onlyin", "/Users/me/Documents", "report"}));
}

// mdfind has no "--", so a query that would be read as an option never reaches it.
TEST_F(Media, SpotlightRefusesAQueryThatBeginsWithADash) {
  fakes_.add("mdfind", reply("/Users/me/x\n"));
  for (const std::string query : {"-Q14 --pwn", "-live", "--"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(spotlight_search(query, std::nullopt).error(), "Spotlight error: a query cannot begin with \"-\"");
    EXPECT_EQ(spotlight_search(query, std::string("/Users/me")).error(),
              "Spotlight error: a query cannot begin with \"-\"");
  }
  EXPECT_TRUE(fakes_.calls("mdfind").empty());
  EXPECT_EQ(*spotlight_search("budget -draft", std::nullopt), "/Users/me/x");
  EXPECT_EQ(fakes_.calls("mdfind").at(0).argv, V{"budget -draft"});
}

TEST_F(Media, SpotlightEmptyAndMissing) {
  auto missing = spotlight_search("x", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("Spotlight error: ", 0), 0u);
  fakes_.add("mdfind");
  EXPECT_EQ(*spotlight_search("x", std::nullopt), "");
}

}  // namespace
}  // namespace quor::scripts
