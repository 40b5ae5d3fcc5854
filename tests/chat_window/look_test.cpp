// What a new user meets in the real window (Xvfb, a fresh HOME, a fake inference server the page
// is pointed at): the first frame and the first views of the page, focus through the
// first-run screens, and the look and keys of the chat, its panels and its fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "core/json.hpp"
#include "core/process.hpp"
#include "testkit.hpp"
#include "window_run.hpp"

namespace {

using namespace quor;
namespace fs = std::filesystem;
using testkit::HttpReply;

// "markdown" is answered with inline code and a block quote; "slow" streams long enough to be
// stopped mid-way; an Arabic question gets an Arabic answer; anything else gets a short answer.
HttpReply chat_reply(const std::string& text) {
  static const std::map<std::string, testkit::StreamedAnswer> answers = {
      {"markdown", {{"Run `npm test` first.\n\n", "> Quoted advice\n> on two lines\n\n", "Done."}}},
      {"slow",
       {{"One", " two", " three", " four", " five", " six", " seven", " eight", " nine", " ten."}, std::chrono::milliseconds(600)}},
      // Arabic asked, Arabic answered.
      {"مرحبا، كيف حالك؟", {{"أهلاً! ", "أنا بخير، ", "شكراً."}}},
  };
  auto found = answers.find(text);
  return testkit::streamed_reply(found == answers.end() ? testkit::StreamedAnswer{{"Hel", "lo"}} : found->second);
}

// The main button of an onboarding step as its first view shows it.
std::string screen_primary(const json& step) {
  if (step == "messages") return "Check my messages";
  if (step == "system") return "Check my Mac";
  if (step == "observer") return "Continue — start it from the header";
  if (step == "pillars") return "Skip — I'll explore on my own";
  return "?";
}

class LookWindowTest : public testkit::WindowProbeTest {
 protected:
  LookWindowTest() : WindowProbeTest(QUOR_PROBE) {}

  void SetUp() override {
    WindowProbeTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The set-up check takes a moment, as against a real server. The server runs with no
    // OLLAMA_ORIGINS, as the user's own does: the page's origin must be on its default list.
    server_ = inference_server({.version = "0.21.0", .tags_delay = std::chrono::milliseconds(400), .chat = chat_reply});
  }

  std::unique_ptr<testkit::LoopbackHttpServer> server_;
};

TEST_F(LookWindowTest, StartsDarkShowsTheSetUpCheckBeforeTheTourAndNeverTheChatFirst) {
  auto run = probe("startup");
  auto& r = run.results;
  ASSERT_EQ(run.exit_code, 0) << run.output;

  // Before any page: the view is painted in the page's background.
  EXPECT_EQ(r["first_frame"]["background"], "#0b0b12") << r["first_frame"];
  EXPECT_EQ(r["first_frame"]["alpha"], 1.0) << r["first_frame"];

  // The views the page went through until the tour: the set-up check shows, the chat never does.
  json views = r["seen"]["views"];
  ASSERT_TRUE(views.is_array() && !views.empty()) << r["seen"] << "\n" << run.output;
  EXPECT_EQ(views.back(), "onboarding") << views;
  EXPECT_EQ(std::count(views.begin(), views.end(), "chat"), 0) << views;
  EXPECT_NE(std::find(views.begin(), views.end(), "checking"), views.end()) << views;
  // The set-up check read the model list from the page's own origin (the server refuses any other).
  bool listed_from_page = false;
  for (const auto& request : server_->requests()) {
    auto origin = request.headers.find("origin");
    listed_from_page = listed_from_page || (request.target == "/api/tags" && origin != request.headers.end() &&
                                            origin->second == testkit::kPageOrigin);
  }
  EXPECT_TRUE(listed_from_page) << run.output;
  std::cout << "[look] start-up views " << views.dump() << std::endl;
  EXPECT_EQ(r["shot_onboarding-welcome"]["corner"], "#0b0b12") << r["shot_onboarding-welcome"];

  // Focus through the tour: each step's main button, also after a step that ran a request (whose
  // button was disabled meanwhile).
  EXPECT_EQ(r["seen"]["focus"], "Show me what you can do") << r["seen"];
  EXPECT_EQ(r["after_plain_step"]["focus"], screen_primary(r["after_plain_step"]["step"])) << r["after_plain_step"];
  json steps = r["request_steps"]["steps"];
  ASSERT_TRUE(steps.is_array() && !steps.empty()) << r["request_steps"] << "\n" << run.output;
  EXPECT_EQ(steps.back()["step"], "pillars") << steps;
  for (const auto& step : steps) {
    if (step["from"] != "observer") {  // the observer step runs no request
      EXPECT_EQ(step["sawRunning"], true) << step;
    }
    EXPECT_EQ(step["focus"], screen_primary(step["step"])) << step;
  }

  // A chosen pillar is drawn apart from one that is not.
  auto& pillars = r["pillars"];
  EXPECT_EQ(pillars["pressed"], "true") << pillars;
  EXPECT_NE(pillars["chosen"]["background"], pillars["other"]["background"]) << pillars;
  EXPECT_NE(pillars["chosen"]["ring"], "none") << pillars;

  // From the tour to the permissions screen the chat does not show either.
  auto& permissions = r["permissions"];
  EXPECT_EQ(permissions["shown"], true) << permissions << "\n" << run.output;
  json between = permissions["between"];
  EXPECT_EQ(std::count(between.begin(), between.end(), "chat"), 0) << between;
  std::cout << "[look] tour to permissions views " << between.dump() << std::endl;
  // The last screen closed: the chat's input has focus.
  EXPECT_EQ(permissions["left"], false) << permissions;
  EXPECT_EQ(permissions["inputFocused"], true) << permissions;
}

TEST_F(LookWindowTest, AnswersPanelsAndFieldsAsDrawnAndDrivenByKeys) {
  auto run = probe("look");
  auto& r = run.results;
  ASSERT_EQ(run.exit_code, 0) << run.output;
  ASSERT_EQ(r["first_run"]["left"], false) << r["first_run"] << "\n" << run.output;
  EXPECT_EQ(r["first_run"]["focus"], "Message Quor") << r["first_run"];

  // Inline code and block quotes have a look of their own.
  auto& md = r["markdown"];
  ASSERT_EQ(md["answered"], true) << md << "\n" << run.output;
  EXPECT_NE(md["codeBackground"], "rgba(0, 0, 0, 0)") << md;
  EXPECT_NE(md["codeBackground"], md["bubbleBackground"]) << md;
  EXPECT_NE(md["codeFont"].get<std::string>().find("monospace"), std::string::npos) << md;
  EXPECT_GE(md["quoteBorder"].get<double>(), 2.0) << md;
  EXPECT_NE(md["quoteBackground"], "rgba(0, 0, 0, 0)") << md;

  // A stopped answer keeps its words and says it was stopped.
  auto& stopped = r["stopped"];
  ASSERT_EQ(stopped["stopped"], true) << stopped << "\n" << run.output;
  EXPECT_TRUE(stopped["text"].get<std::string>().starts_with("One")) << stopped;
  EXPECT_NE(stopped["text"], "One two three four five six seven eight nine ten.") << stopped;
  EXPECT_EQ(stopped["mark"], "Stopped before the answer was finished") << stopped;
  EXPECT_EQ(stopped["marked"], true) << stopped;
  EXPECT_EQ(stopped["edge"], "dashed") << stopped;

  // The modes: one tab stop on the chosen one; the arrows, Home and End move and choose.
  auto& modes = r["modes"];
  EXPECT_EQ(modes["before"], json::array({"ask"})) << modes;
  json expected = json::array({
      {{"key", "ArrowRight"}, {"checked", "plan"}, {"focus", "plan"}},
      {{"key", "ArrowRight"}, {"checked", "autopilot"}, {"focus", "autopilot"}},
      {{"key", "End"}, {"checked", "loop"}, {"focus", "loop"}},
      {{"key", "Home"}, {"checked", "ask"}, {"focus", "ask"}},
      {{"key", "ArrowLeft"}, {"checked", "loop"}, {"focus", "loop"}},
  });
  EXPECT_EQ(modes["moves"], expected) << modes;
  EXPECT_EQ(modes["after"], json::array({"ask"})) << modes;

  // The page asks for dark controls, and the fields are drawn in its colours.
  auto& fields = r["fields"];
  EXPECT_EQ(fields["dialog"], true) << fields;
  EXPECT_EQ(fields["colorScheme"], "dark") << fields;
  ASSERT_TRUE(fields["field"].is_object()) << fields;
  EXPECT_EQ(fields["field"]["background"], "rgb(18, 18, 28)") << fields;
  EXPECT_EQ(fields["field"]["color"], "rgb(232, 232, 240)") << fields;

  auto& capabilities = r["capabilities"];
  EXPECT_EQ(capabilities["opened"], true) << capabilities;
  EXPECT_TRUE(capabilities["selected"].get<std::string>().starts_with("All Tools")) << capabilities;
  EXPECT_EQ(capabilities["focused"], true) << capabilities;
  EXPECT_EQ(capabilities["toolsShown"], true) << capabilities;
  EXPECT_EQ(capabilities["stops"], 1) << capabilities;

  // The eight bars start and end at the same places.
  auto& cognitive = r["cognitive"];
  EXPECT_EQ(cognitive["bars"], 8) << cognitive;
  EXPECT_EQ(cognitive["lefts"].size(), 1u) << cognitive;
  EXPECT_EQ(cognitive["rights"].size(), 1u) << cognitive;
  EXPECT_GT(cognitive["width"].get<int>(), 50) << cognitive;

  // A fresh store has no interaction: no accuracy is claimed.
  auto& dashboard = r["dashboard"];
  ASSERT_EQ(dashboard["opened"], true) << dashboard << "\n" << run.output;
  EXPECT_EQ(dashboard["interactions"], "0Interactions") << dashboard;
  EXPECT_EQ(dashboard["accuracy"], "--AccuracyNo data yet") << dashboard;
  EXPECT_EQ(dashboard["story"].get<std::string>().find("aligned"), std::string::npos) << dashboard;
}

// A 1024 × 600 screen is smaller than the window's configured size and minimum (1200 × 800, 800 ×
// 600): the window opens on it whole, and with 30 conversations the sidebar's controls are in
// sight. Text of the other direction and emoji are drawn as written.
TEST_F(LookWindowTest, FitsASmallScreenWithThirtyConversationsAndDrawsDirectionAndEmoji) {
  auto run = probe("screen", "1024x600x24");
  auto& r = run.results;
  ASSERT_EQ(run.exit_code, 0) << run.output;
  ASSERT_EQ(r["seeded"], 30) << r["seeded"];
  std::cout << "[look] small screen " << r["window"].dump() << "\n[look] glyphs " << r["glyphs"].dump() << std::endl;

  // The whole window, frame included, is on the screen, painted in the page's colour.
  auto& window = r["window"];
  ASSERT_TRUE(window.is_object()) << window;
  auto& frame = window["frame"];
  auto& screen = window["screen"];
  EXPECT_EQ(screen["width"], 1024) << window;
  EXPECT_GE(frame["x"].get<int>(), screen["x"].get<int>()) << window;
  EXPECT_GE(frame["y"].get<int>(), screen["y"].get<int>()) << window;
  EXPECT_LE(frame["x"].get<int>() + frame["width"].get<int>(), screen["x"].get<int>() + screen["width"].get<int>()) << window;
  EXPECT_LE(frame["y"].get<int>() + frame["height"].get<int>(), screen["y"].get<int>() + screen["height"].get<int>()) << window;
  EXPECT_EQ(window["background"], "#0b0b12") << window;
  EXPECT_EQ(window["preferDark"], true) << window;

  // Everything a user needs is in sight: the list scrolls, the controls under it do not move off.
  auto& fit = r["fit"];
  ASSERT_EQ(r["first_run"]["left"], false) << r["first_run"] << "\n" << run.output;
  EXPECT_EQ(fit["conversations"], 30) << fit;
  for (const char* control : {"settings", "signIn", "newConversation", "input", "send", "title"}) {
    EXPECT_EQ(fit[control], true) << control << ": " << fit;
  }
  EXPECT_EQ(fit["listScrolls"], true) << fit;
  EXPECT_EQ(fit["lastConversationInSight"], false) << "30 rows cannot all fit beside the controls: " << fit;

  // Right-to-left text is laid out right to left, in the bubbles and while typed.
  auto& direction = r["direction"];
  ASSERT_EQ(direction["answered"], true) << direction << "\n" << run.output;
  EXPECT_EQ(direction["user"], "rtl") << direction;
  EXPECT_EQ(direction["answer"], "rtl") << direction;
  EXPECT_EQ(direction["typedHebrew"], "rtl") << direction;
  EXPECT_EQ(direction["typedEnglish"], "ltr") << direction;

  // Emoji are drawn in the colour font's own colours, not in the text's colour (and not as a "no
  // glyph" box). The family is one joined glyph, in colour like the rest (the installed colour
  // font's own families are grey silhouettes), and so is the family sign.
  auto& glyphs = r["glyphs"];
  ASSERT_TRUE(glyphs.is_object() && !glyphs.contains("error")) << glyphs;
  for (const char* glyph : {"☀️", "⚠️", "🏖️", "👨‍👩‍👧‍👦", "👪"}) {
    EXPECT_GT(glyphs[glyph]["chromaticPixels"].get<int>(), 30) << glyph << ": " << glyphs;
  }
  auto& family = glyphs["👨‍👩‍👧‍👦"];
  EXPECT_LT(family["width"].get<double>(), 1.6 * glyphs["single"]["width"].get<double>()) << glyphs;
}

}  // namespace
