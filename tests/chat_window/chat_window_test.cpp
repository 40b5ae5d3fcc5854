// The chat through the whole application: the real window under Xvfb, the application's command
// table and stores, the packed page, and a fake inference server on a port the test picks (passed
// in QUOR_INFERENCE_PORTS, as the application reads it), so a real server on the fixed ports is
// never reached.
// One run sends a message and sees it answered; a second run with the same HOME (the application
// started again) lists the conversation from conversations.db.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "loopback_peer.hpp"
#include "testkit.hpp"
#include "window_run.hpp"

namespace {

using namespace quor;
namespace fs = std::filesystem;
using testkit::HttpReply;
using testkit::HttpRequestSeen;

// The main server's fixed port, where the user may run a real server while the tests run.
constexpr unsigned short kFixedMainPort = 11434;
using testkit::kPageOrigin;

// The streamed answer to the user's last text: a short one by default; "slow" streams long
// enough to be seen mid-way, "fail" is refused by the server, "canvas" holds an HTML block whose
// script changes the text it shows and reports it to the top page, "link" holds a link to a site
// outside the application, "notice-goal" (a loop goal) is reached in one step, and "endless"
// streams for a minute (the window's web process is killed while it does).
HttpReply chat_reply(const std::string& text) {
  if (text == "fail") return testkit::json_reply({{"error", "model 'gemma4:e4b' not found"}}, 404);
  if (text == "endless") {
    testkit::StreamedAnswer answer{{}, std::chrono::milliseconds(50)};
    for (int i = 0; i < 1200; ++i) answer.tokens.push_back("w" + std::to_string(i) + " ");
    return testkit::streamed_reply(answer);
  }
  static const std::map<std::string, testkit::StreamedAnswer> answers = {
      {"slow", {{"One", " two", " three", " four", " five", " six."}, std::chrono::milliseconds(500)}},
      {"link", {{"See [the docs](https://example.org/docs)."}}},
      {"notice-goal", {{"Goal reached. [TASK_COMPLETE]"}}},
      {"canvas",
       {{"Here it is:\n\n```html\n<p id=\"t\">before</p>\n",
         "<script>document.getElementById('t').textContent = 'changed by script';"
         " top.postMessage({canvasText: document.getElementById('t').textContent}, '*');</script>\n```\n"}}},
  };
  auto found = answers.find(text);
  return testkit::streamed_reply(found == answers.end() ? testkit::StreamedAnswer{{"Hel", "lo"}} : found->second);
}

// What sits on the fixed port: a server with another model that answers every chat, so a page
// that reached it would show its text.
HttpReply answer_as_another_server(const HttpRequestSeen& request) {
  if (request.target.starts_with("/api/tags")) return testkit::json_reply({{"models", json::array({{{"name", "other:1b"}}})}});
  return testkit::json_reply({{"message", {{"role", "assistant"}, {"content", "from the fixed port"}}}, {"done", true}});
}

// The requests the fixed port heard, told apart by where they came from. The port is the whole
// machine's: a user's own application, or another test or benchmark running beside this one, may
// ask it too. Only those of this test's own processes (the probes, their web processes and the
// programs their backends ran) say anything about this run; each is placed while its connection
// is still open, when its process can be found.
struct FixedPortCalls {
  std::mutex mutex;
  std::vector<std::string> this_test;
  std::vector<std::string> elsewhere;
};

std::unique_ptr<testkit::LoopbackHttpServer> hold_fixed_port(const std::shared_ptr<FixedPortCalls>& calls) {
  try {
    return std::make_unique<testkit::LoopbackHttpServer>(
        [calls](const HttpRequestSeen& request) {
          auto client = testkit::loopback_client(request.client_port, kFixedMainPort);
          const bool ours = client && testkit::descends_from(*client, ::getpid());
          {
            std::lock_guard lock(calls->mutex);
            const std::string from = client ? std::to_string(*client) + " " + testkit::command_line(*client) : "an unknown process";
            (ours ? calls->this_test : calls->elsewhere).push_back(request.method + " " + request.target + " from " + from);
          }
          return answer_as_another_server(request);
        },
        kFixedMainPort);
  } catch (const std::exception&) {
    return nullptr;
  }
}

class ChatWindowTest : public testkit::WindowProbeTest {
 protected:
  ChatWindowTest() : WindowProbeTest(QUOR_PROBE) {}

  std::unique_ptr<testkit::LoopbackHttpServer> inference_server() {
    return WindowProbeTest::inference_server({.version = "0.12.0", .answers_generate = true, .chat = chat_reply});
  }
};

// The streamed chat requests (the page's model test asks once more without a stream).
std::vector<json> streamed_chats(const std::vector<HttpRequestSeen>& requests) {
  std::vector<json> chats;
  for (const auto& r : requests) {
    if (r.method != "POST" || r.target != "/api/chat") continue;
    json body = json::parse(r.body, nullptr, false);
    if (body.is_object() && body.value("stream", true) != false) chats.push_back(body);
  }
  return chats;
}

TEST_F(ChatWindowTest, MessageIsAnsweredAndTheConversationIsListedAfterARestart) {
  // Something else listens on the fixed port, as when the user runs a real server: taken here
  // when it is free, otherwise another program already holds it. Either way this run must not
  // reach it.
  auto fixed_calls = std::make_shared<FixedPortCalls>();
  auto fixed_port = hold_fixed_port(fixed_calls);
  auto server = inference_server();

  // Run 1: "hi" and Enter.
  auto sent = probe("send");
  auto& r = sent.results;
  ASSERT_EQ(sent.exit_code, 0) << sent.output;
  ASSERT_EQ(r["page"]["shell"], "window") << sent.output;
  ASSERT_EQ(r["page"]["input"], true) << sent.output;
  EXPECT_EQ(r["typed"]["sendEnabled"], true) << r["typed"];

  // The page spoke to the inference server from its own origin, and streamed one answer.
  auto requests = server->requests();
  std::vector<std::string> seen;
  for (const auto& q : requests) {
    auto origin = q.headers.find("origin");
    seen.push_back(q.method + " " + q.target + " " + (origin == q.headers.end() ? "-" : origin->second));
  }
  auto chats = streamed_chats(requests);
  ASSERT_EQ(chats.size(), 1u) << ::testing::PrintToString(seen) << "\n" << sent.output;
  // From the page itself (its origin sent, the pre-flight answered), not through the backend.
  auto chat_from_page = std::find(seen.begin(), seen.end(), std::string("POST /api/chat ") + kPageOrigin);
  EXPECT_NE(chat_from_page, seen.end()) << ::testing::PrintToString(seen);
  EXPECT_NE(std::find(seen.begin(), seen.end(), std::string("OPTIONS /api/chat ") + kPageOrigin), seen.end())
      << ::testing::PrintToString(seen);
  std::cout << "[chat_window] requests " << ::testing::PrintToString(seen) << std::endl;
  EXPECT_EQ(chats[0]["model"], "gemma4:e4b");
  ASSERT_TRUE(chats[0]["messages"].is_array() && !chats[0]["messages"].empty()) << chats[0];
  EXPECT_EQ(chats[0]["messages"].back(), json({{"role", "user"}, {"content", "hi"}}));
  EXPECT_EQ(chats[0]["messages"].front()["role"], "system");

  ASSERT_EQ(r["answer"]["done"], true) << r["answer"] << "\n" << sent.output;
  // A user bubble's time ("09:16 PM") stays one line, under a short and under a long text (the
  // web view broke it letter by letter under a long one).
  EXPECT_EQ(r["user_time"]["found"], true) << r["user_time"];
  for (const char* bubble : {"hi", "words", "long_word"}) EXPECT_EQ(r["user_time"][bubble], 1) << bubble << ": " << r["user_time"];
  json bubbles = r["answer"]["bubbles"];
  ASSERT_EQ(bubbles.size(), 2u) << bubbles;
  EXPECT_EQ(bubbles[0]["role"], "user");
  EXPECT_EQ(bubbles[0]["text"], "hi");
  EXPECT_EQ(bubbles[1]["role"], "assistant");
  EXPECT_EQ(bubbles[1]["text"], "Hello");
  EXPECT_TRUE(bubbles[1]["meta"].get<std::string>().starts_with("Processed locally")) << bubbles[1];

  // Saved in the backend's store, not the page's own storage.
  json expected_messages = json::array({{{"role", "user"}, {"content", "hi"}}, {{"role", "assistant"}, {"content", "Hello"}}});
  EXPECT_EQ(r["saved"]["list"], json::array({"hi"})) << r["saved"];
  EXPECT_EQ(r["saved"]["messages"], expected_messages) << r["saved"];
  EXPECT_TRUE(fs::is_regular_file(home() / ".quor" / "conversations.db"));

  // Run 2: the application started again with the same HOME.
  auto reloaded = probe("reload");
  ASSERT_EQ(reloaded.exit_code, 0) << reloaded.output;
  auto& listed = reloaded.results["listed"];
  EXPECT_EQ(listed["sidebar"], json::array({{{"title", "hi"}, {"selected", true}}})) << listed << "\n" << reloaded.output;
  EXPECT_EQ(listed["heading"], "hi");
  ASSERT_EQ(listed["bubbles"].size(), 2u) << listed;
  EXPECT_EQ(listed["bubbles"][0]["role"], "user");
  EXPECT_EQ(listed["bubbles"][0]["text"], "hi");
  EXPECT_EQ(listed["bubbles"][1]["role"], "assistant");
  EXPECT_EQ(listed["bubbles"][1]["text"], "Hello");
  // No second answer was asked for: the list came from the store.
  EXPECT_EQ(streamed_chats(server->requests()).size(), 1u);
  // Neither run spoke to the fixed port, nor to the workers' stand-ins beyond asking whether
  // they run.
  if (fixed_port) {
    std::lock_guard lock(fixed_calls->mutex);
    EXPECT_TRUE(fixed_calls->this_test.empty()) << ::testing::PrintToString(fixed_calls->this_test);
    if (!fixed_calls->elsewhere.empty()) {
      std::cout << "[chat_window] other programs on this machine asked the fixed port: "
                << ::testing::PrintToString(fixed_calls->elsewhere) << std::endl;
    }
  }
  for (const auto* worker : workers()) {
    for (const auto& q : worker->requests()) EXPECT_EQ(q.target, "/api/tags") << q.method << " " << q.target;
  }

  std::cout << "[chat_window] send " << sent.seconds << " s, reload " << reloaded.seconds << " s" << std::endl;
}

// The Canvas is served with a policy of its own: the model's inline script runs in it (and only
// there: the frame reaches neither the network nor the bridge).
TEST_F(ChatWindowTest, TheCanvasRunsTheScriptOfAnHtmlReply) {
  auto server = inference_server();
  ASSERT_TRUE(server);
  auto run = probe("canvas");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  auto& canvas = run.results["canvas"];
  EXPECT_EQ(canvas["frame"], true) << run.output;
  EXPECT_EQ(canvas["src"], "/canvas.html");
  EXPECT_EQ(canvas["sandbox"], "allow-scripts");
  EXPECT_EQ(canvas["text"], "changed by script") << canvas << "\n" << run.output;
  // No bridge inside the frame, and the top page's is out of its reach.
  auto report = run.results["frame_bridge"]["report"];
  ASSERT_TRUE(report.is_string()) << run.results["frame_bridge"] << "\n" << run.output;
  std::string seen = report.get<std::string>();
  EXPECT_TRUE(seen == "undefined top-refused" || seen == "object refused top-refused") << seen;
}

TEST_F(ChatWindowTest, ProcessedLocallyShowsOnlyUnderAFinishedAnswer) {
  auto server = inference_server();
  ASSERT_TRUE(server);
  auto run = probe("badge");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  auto& r = run.results;

  // Mid-stream: words shown beside the stop control, but no footer and no Copy yet.
  ASSERT_TRUE(r["streaming"].is_object()) << r["streaming"] << "\n" << run.output;
  EXPECT_EQ(r["streaming"]["stop"], true);
  EXPECT_TRUE(r["streaming"]["text"].get<std::string>().starts_with("One")) << r["streaming"];
  EXPECT_TRUE(r["streaming"]["meta"].is_null()) << r["streaming"];
  EXPECT_EQ(r["streaming"]["copy"], false) << r["streaming"];
  EXPECT_EQ(r["streaming"]["announced"], "") << r["streaming"];

  // Finished: the whole answer, its footer, Copy, and the live region says it.
  ASSERT_TRUE(r["finished"].is_object()) << r["finished"] << "\n" << run.output;
  EXPECT_EQ(r["finished"]["text"], "One two three four five six.");
  ASSERT_TRUE(r["finished"]["meta"].is_string()) << r["finished"];
  EXPECT_TRUE(r["finished"]["meta"].get<std::string>().starts_with("Processed locally")) << r["finished"];
  EXPECT_EQ(r["finished"]["copy"], true);
  EXPECT_EQ(r["finished"]["announced"], "One two three four five six.");

  // A failure's text carries no local badge and no Copy.
  ASSERT_TRUE(r["failed"].is_object()) << r["failed"] << "\n" << run.output;
  EXPECT_TRUE(r["failed"]["text"].get<std::string>().starts_with("Ollama error (404)")) << r["failed"];
  EXPECT_TRUE(r["failed"]["meta"].is_null()) << r["failed"];
  EXPECT_EQ(r["failed"]["copy"], false) << r["failed"];
}

TEST_F(ChatWindowTest, EscapeClosesThePanelAndReturnsFocusToItsButton) {
  auto server = inference_server();
  ASSERT_TRUE(server);
  auto run = probe("overlay");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  ASSERT_EQ(run.results["first_run"]["left"], false) << run.results["first_run"] << "\n" << run.output;
  auto& opened = run.results["opened"];
  ASSERT_EQ(opened["dialog"], true) << opened << "\n" << run.output;
  EXPECT_EQ(opened["modal"], "true");
  EXPECT_EQ(opened["label"], "Settings");
  EXPECT_EQ(opened["focusInside"], true) << opened;
  // The dialog lies over the header too.
  EXPECT_EQ(opened["headerCovered"], true) << opened;

  auto& escaped = run.results["escaped"];
  EXPECT_EQ(escaped["closed"], true) << escaped;
  EXPECT_EQ(escaped["focus"], "opener") << escaped;
  EXPECT_EQ(escaped["address"], "") << escaped;
}

// Past the page's last control the web view has no browser chrome to go to: the Tab key comes
// round to the first control, and Shift-Tab from the first goes to the last, never to nothing.
// A page arrived at puts focus on its view, not on its body.
TEST_F(ChatWindowTest, TheTabKeyGoesRoundThePageAndTheDatingPageTakesFocusOnArrival) {
  auto run = probe("focus");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  auto& r = run.results;
  ASSERT_EQ(r["first_run"]["left"], false) << r["first_run"] << "\n" << run.output;
  EXPECT_EQ(r["first"]["name"], "New conversation") << r["first"];
  // The chat's last control is the microphone (it dictates through the backend here).
  EXPECT_EQ(r["after_shift_tab"]["name"], "Voice input") << r["after_shift_tab"] << "\n" << run.output;
  EXPECT_EQ(r["after_tab"], r["first"]) << r["after_tab"];
  EXPECT_EQ(r["dating_focus"]["tag"], "H1") << r["dating_focus"] << "\n" << run.output;
  EXPECT_EQ(r["dating_focus"]["name"], "Quor Dating") << r["dating_focus"];
}

TEST_F(ChatWindowTest, ThePageDrawsWithItsShippedFontsAndDictatesWithoutSpeechRecognition) {
  auto run = probe("look");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  auto& fonts = run.results["fonts"];
  ASSERT_TRUE(fonts.is_object()) << fonts << "\n" << run.output;
  EXPECT_EQ(fonts["inter"], json::array({"Inter"})) << fonts;
  EXPECT_EQ(fonts["bold"], json::array({"Inter"})) << fonts;
  EXPECT_EQ(fonts["shield"], json::array({"Noto Sans Symbols 2"})) << fonts;
  EXPECT_EQ(fonts["infinity"], json::array({"Quor Math"})) << fonts;
  EXPECT_EQ(fonts["failed"], json::array()) << fonts;
  EXPECT_TRUE(fonts["body"].get<std::string>().starts_with("Inter")) << fonts;

  // WebKitGTK has no speech recognition; the microphone still works, through the backend, whose
  // recorder is missing here, so it falls back to the system's dictation and says so.
  auto& voice = run.results["voice"];
  ASSERT_TRUE(voice.is_object()) << voice << "\n" << run.output;
  EXPECT_EQ(voice["recognition"], "undefined") << voice;
  ASSERT_EQ(voice["mic"], true) << voice;
  EXPECT_TRUE(voice["text"].get<std::string>().starts_with("Dictation triggered")) << voice;
}

// Where the page went at each step of a run: the path the poll saw, or nothing when it never
// got there.
std::string path_of(const json& seen) { return seen.is_object() ? seen.value("path", "") : "(never)"; }

// Whether the click a step made reached the element it was aimed at.
bool reached(const json& step) { return step.is_object() && step.value("reached", false); }

TEST_F(ChatWindowTest, TheDatingPageHasAWayBackToTheChat) {
  auto server = inference_server();
  ASSERT_TRUE(server);
  auto run = probe("dating_back");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  auto& r = run.results;
  ASSERT_EQ(r["first_run"]["left"], false) << r["first_run"] << "\n" << run.output;
  // Each link was clicked where nothing covered it.
  for (const char* step : {"get_started_1", "back_link", "get_started_2", "full_dashboard"}) {
    EXPECT_TRUE(reached(r[step])) << step << ": " << r[step] << "\n" << run.output;
  }
  EXPECT_EQ(path_of(r["on_dating_1"]), "/dating") << run.output;
  EXPECT_EQ(r["on_dating_1"]["back"], "← Back to chat");
  // Signed out, the page draws its introduction.
  EXPECT_EQ(r["dating_view"], "hero") << run.output;
  EXPECT_EQ(path_of(r["chat_by_link"]), "/") << run.output;
  EXPECT_EQ(path_of(r["on_dating_2"]), "/dating") << run.output;
  // Alt+Left goes back one page: the chat with the dating panel it was opened from.
  EXPECT_EQ(path_of(r["chat_by_alt_left"]), "/") << run.output;
  EXPECT_EQ(r["chat_by_alt_left"]["search"], "?panel=dating") << r["chat_by_alt_left"];
  // The dashboard link asks for a new window: it opens in this one, and the mouse's back
  // button comes back from it.
  EXPECT_EQ(path_of(r["dashboard_same_window"]), "/dating") << run.output;
  EXPECT_EQ(path_of(r["chat_by_mouse_back"]), "/") << run.output;
  // Nothing of the application's own went to the desktop's handler.
  std::string ran = ran_programs();
  EXPECT_EQ(ran.find("xdg-open"), std::string::npos) << ran;
}

TEST_F(ChatWindowTest, TheSignInPageHasAWayBackAndOutsideLinksLeaveTheWindow) {
  auto server = inference_server();
  ASSERT_TRUE(server);
  auto run = probe("signin_back");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  auto& r = run.results;
  ASSERT_EQ(r["first_run"]["left"], false) << r["first_run"] << "\n" << run.output;
  for (const char* step : {"sign_in_1", "back_link", "sign_in_2", "outside_link"}) {
    EXPECT_TRUE(reached(r[step])) << step << ": " << r[step] << "\n" << run.output;
  }
  EXPECT_EQ(path_of(r["on_login_1"]), "/login") << run.output;
  EXPECT_EQ(r["on_login_1"]["back"], "← Back to chat");
  EXPECT_EQ(path_of(r["chat_by_link"]), "/") << run.output;
  EXPECT_EQ(path_of(r["on_login_2"]), "/login") << run.output;
  EXPECT_EQ(path_of(r["chat_by_alt_left"]), "/") << run.output;
  // An answer's link to another site asks for a new window: the page stays, the address goes
  // to the desktop's handler.
  EXPECT_EQ(path_of(r["still_on_chat"]), "/") << run.output;
  std::string ran = ran_programs();
  EXPECT_NE(ran.find("xdg-open https://example.org/docs"), std::string::npos) << ran << "\n" << run.output;
  EXPECT_EQ(ran.find("app://"), std::string::npos) << ran;
}

TEST_F(ChatWindowTest, TheModelMenuLiesInsideTheSmallestWindow) {
  auto server = inference_server();
  ASSERT_TRUE(server);
  auto run = probe("model_menu");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  auto& r = run.results;
  ASSERT_EQ(r["size"], json({{"width", 800}, {"height", 600}})) << run.output;
  EXPECT_TRUE(reached(r["status"])) << r["status"];
  auto& menu = r["menu"];
  ASSERT_EQ(menu["menu"], true) << menu << "\n" << run.output;
  EXPECT_EQ(menu["conversations"], 0);
  EXPECT_EQ(menu["inWindow"], true) << menu["box"];
  std::vector<std::string> texts;
  for (const auto& item : menu["items"]) {
    std::string text = item.value("text", "");
    texts.push_back(text);
    // Brought into the menu's view, each item and heading lies in the window, uncovered and uncut.
    EXPECT_EQ(item["inWindow"], true) << item;
    EXPECT_EQ(item["inMenu"], true) << item;
    EXPECT_TRUE(reached(item)) << item;
    EXPECT_EQ(item["cut"], false) << item;
  }
  for (const char* wanted : {"Mode", "Ask", "Plan", "Autopilot", "Chat model", "Open full settings"}) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), wanted), texts.end()) << wanted << " in " << ::testing::PrintToString(texts);
  }
  EXPECT_NE(std::find_if(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("Gemma 4 Nano"); }), texts.end());
  // Clicked as a user would: the mode is chosen with the menu still open, the tier closes it.
  EXPECT_TRUE(reached(r["plan"])) << r["plan"];
  EXPECT_EQ(r["plan_chosen"]["checked"], true) << r["plan_chosen"] << "\n" << run.output;
  EXPECT_TRUE(reached(r["nano"])) << r["nano"];
  ASSERT_TRUE(r["nano_chosen"].is_object()) << r["nano_chosen"] << "\n" << run.output;
  EXPECT_NE(r["nano_chosen"]["status"].get<std::string>().find("Gemma 4 Nano"), std::string::npos);
}

TEST_F(ChatWindowTest, TheCanvasInTheSmallestWindowLeavesTheChatReadableAndTheNoticeReachable) {
  auto server = inference_server();
  ASSERT_TRUE(server);
  auto run = probe("narrow_canvas");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  auto& r = run.results;
  for (const char* step : {"notice", "canvas", "large", "small", "closed"}) {
    ASSERT_TRUE(r[step].is_object()) << step << ": " << r[step] << "\n" << run.output;
  }
  ASSERT_TRUE(r["notice"]["notice"].is_string()) << r["notice"] << "\n" << run.output;
  EXPECT_NE(r["notice"]["notice"].get<std::string>().find("Dismiss"), std::string::npos) << r["notice"];
  ASSERT_EQ(r["canvas"]["frame"], true) << run.output;

  // Wide: the sidebar, the conversation and the Canvas side by side.
  auto& large = r["large"];
  EXPECT_EQ(large["width"], 1280) << large;
  EXPECT_EQ(large["sidebar"], true) << large;
  EXPECT_TRUE(reached(large["dismiss"])) << large;

  // The smallest window: the sidebar gives way (its toggle still there), the conversation keeps
  // a readable width and a header of at most three rows, and the notice's Dismiss is uncovered.
  auto& small = r["small"];
  EXPECT_EQ(small["width"], 800) << small;
  EXPECT_EQ(small["sidebar"], false) << small;
  EXPECT_TRUE(reached(small["toggle"])) << small;
  EXPECT_GE(small["column"].get<double>(), 400) << small;
  EXPECT_LE(small["headerHeight"].get<double>(), 150) << small;  // three rows at most
  ASSERT_TRUE(small["canvas"].is_object()) << small;
  EXPECT_GE(small["canvas"]["width"].get<double>(), 320) << small;
  EXPECT_TRUE(reached(small["dismiss"])) << small;
  EXPECT_TRUE(reached(r["dismiss"])) << r["dismiss"];
  EXPECT_EQ(r["dismissed"]["gone"], true) << r["dismissed"] << "\n" << run.output;
  // With the Canvas closed the sidebar is back.
  EXPECT_EQ(r["closed"]["sidebar"], true) << r["closed"];
}

}  // namespace

// The window's engine keeps no scroll position anchored to the content: the page alone keeps a
// long conversation at its end while its earlier messages are drawn above.
TEST_F(ChatWindowTest, ALongConversationOpensAtItsLastMessage) {
  auto server = inference_server();
  ASSERT_TRUE(server);
  auto run = probe("long_conversation");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  auto& r = run.results;
  ASSERT_EQ(r["long_end"]["count"], 320) << r["long_end"] << "\n" << run.output;
  EXPECT_NE(r["long_end"]["lastText"].get<std::string>().find("The end of answer 160."), std::string::npos) << r["long_end"];
  EXPECT_EQ(r["long_end"]["inView"], true) << r["long_end"];
  ASSERT_EQ(r["half_end"]["count"], 160) << r["half_end"] << "\n" << run.output;
  EXPECT_NE(r["half_end"]["lastText"].get<std::string>().find("The end of answer 80."), std::string::npos) << r["half_end"];
  EXPECT_EQ(r["half_end"]["inView"], true) << r["half_end"];
}

// The window's web process dies while an answer streams (killed here as the system ends a crashed
// one): the page comes back in the same window as after a restart, with the message and what had
// been saved of the answer, marked cut, and says once what happened. A second loss soon after
// does not reload again: a still page says so, and its link loads the page.
TEST_F(ChatWindowTest, ALostWebProcessReloadsThePageWithTheAnswerCutAndSaysSoOnce) {
  auto server = inference_server();
  ASSERT_TRUE(server);
  auto run = probe("lost");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  auto& r = run.results;
  ASSERT_EQ(r["first_run"]["left"], false) << r["first_run"] << "\n" << run.output;
  auto& streaming = r["streaming"];
  ASSERT_TRUE(streaming.is_object()) << streaming << "\n" << run.output;
  EXPECT_EQ(streaming["user"], "endless");
  const std::string saved = streaming["saved"];
  ASSERT_FALSE(saved.empty());
  ASSERT_FALSE(r["killed"]["killed"].empty()) << r["killed"] << "\n" << run.output;

  // Back in the same window: the conversation as saved, the answer cut where the save left it
  // (a save just before the kill may hold more), no Stop, and the notice.
  auto& back = r["back"];
  ASSERT_TRUE(back.is_object()) << back << "\n" << run.output;
  ASSERT_EQ(back["bubbles"].size(), 2u) << back;
  EXPECT_EQ(back["bubbles"][0]["role"], "user");
  EXPECT_EQ(back["bubbles"][0]["text"], "endless");
  EXPECT_EQ(back["bubbles"][1]["role"], "assistant");
  EXPECT_EQ(back["bubbles"][1]["cut"], "closed") << back;
  EXPECT_TRUE(back["bubbles"][1]["text"].get<std::string>().starts_with(saved)) << back << "\nsaved: " << saved;
  EXPECT_EQ(back["stop"], false);
  EXPECT_NE(back["notice"].get<std::string>().find("was reloaded"), std::string::npos) << back;
  EXPECT_EQ(r["losses_seen"]["count"], 1) << run.output;

  // Told once: the page loaded again (here by itself) says nothing of it.
  auto& reloaded = r["reloaded"];
  ASSERT_TRUE(reloaded.is_object()) << reloaded << "\n" << run.output;
  EXPECT_EQ(reloaded["bubbles"], back["bubbles"]);
  EXPECT_FALSE(reloaded["notice"].is_string() && reloaded["notice"].get<std::string>().find("stopped unexpectedly") != std::string::npos)
      << reloaded;

  // The second loss, soon after: the still page, outside the bridge, which stays.
  ASSERT_FALSE(r["killed_again"]["killed"].empty()) << r["killed_again"] << "\n" << run.output;
  auto& still = r["still"];
  ASSERT_TRUE(still.is_object()) << still << "\n" << run.output;
  EXPECT_EQ(still["bridge"], "undefined") << still;
  EXPECT_NE(still["text"].get<std::string>().find("was not loaded again"), std::string::npos) << still;
  EXPECT_EQ(still["link"]["href"], "app://localhost/") << still;
  EXPECT_EQ(r["still_later"], still) << run.output;

  // Its link loads the page, with the conversation, and no notice of a loss.
  auto& by_link = r["back_by_link"];
  ASSERT_TRUE(by_link.is_object()) << by_link << "\n" << run.output;
  EXPECT_EQ(by_link["bubbles"], back["bubbles"]);
  EXPECT_FALSE(by_link["notice"].is_string() && by_link["notice"].get<std::string>().find("stopped unexpectedly") != std::string::npos)
      << by_link;
  EXPECT_EQ(r["losses"]["count"], 2) << run.output;
}
