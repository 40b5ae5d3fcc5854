// The test side of the window probes: a fixture that fakes the programs the application may run
// and holds the inference servers' ports, a fake inference server that answers the page as the
// real one does, and the launcher that starts a probe under Xvfb (and a private session bus where
// there is one) and reads back the "RESULT <name> <json>" lines it printed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "testkit.hpp"

namespace quor::testkit {

struct WindowRun {
  int exit_code = -1;
  std::map<std::string, json> results;
  std::string output;  // standard output and error, for failure messages
  double seconds = 0;
  std::string error;  // the probe could not be run at all
};

// `bin` goes first on PATH (the test's fake programs); `home` is HOME and XDG_RUNTIME_DIR; `env`
// is laid over the rest: QUOR_INFERENCE_PORTS moves the inference servers to ports the test
// holds, and QUOR_FAKE_CALLS names the file the fake programs note their calls in, so a probe can
// wait until one has run. `screen` is the X server's screen, "<width>x<height>x<depth>".
// `bound` ends a probe that hangs (a benchmark's long scenario sets a longer one).
WindowRun run_window_probe(const std::string& probe, const std::string& mode, const std::filesystem::path& bin,
                           const std::filesystem::path& home, const std::map<std::string, std::string>& env = {},
                           const std::string& screen = "1600x1200x24",
                           std::chrono::seconds bound = std::chrono::seconds(200));

// Writes into `bin` a fake of every program the backend may run while the page runs: each notes
// its call ("<program> <arguments>") in `calls` and fails, so the machine facts read nothing and
// the Mac-named and look-alike tools never run for real.
void write_fake_programs(const std::filesystem::path& bin, const std::filesystem::path& calls);

// The page's origin in the window: one on the inference server's default list, so a server run
// with no OLLAMA_ORIGINS takes the page's requests.
inline constexpr const char* kPageOrigin = "app://localhost";

HttpReply json_reply(const json& value, int status = 200);

// A chat answer streamed as the inference server streams one: a line a token, `delay` apart,
// then the closing line.
struct StreamedAnswer {
  std::vector<std::string> tokens;
  std::chrono::milliseconds delay{30};
};
HttpReply streamed_reply(const StreamedAnswer& answer);

// The fake inference server's ways: one model listed (a request naming another gets the
// server's 404 "model '<name>' not found"), the version it tells, and the streamed
// answer `chat` gives for the user's last text (the page's model test, asked without a stream,
// gets one short answer).
struct FakeInference {
  std::string version;
  // OLLAMA_ORIGINS as the server was started with it (empty: not set). Like the real server the
  // fake refuses a request from an origin outside that and the default list with 403, and does
  // not start with an entry it refuses.
  std::string ollama_origins = "";
  std::chrono::milliseconds tags_delay{0};  // the model list takes a moment, as a real server's may
  bool answers_generate = false;
  std::function<HttpReply(const std::string& last_text)> chat;
};
HttpReply answer_inference(const FakeInference& fake, const HttpRequestSeen& request);

// Stand-ins on the workers' ports: held by the test so nothing else answers there, and "not
// running" to the page, which then sends to the main server.
HttpReply answer_not_running(const HttpRequestSeen&);

// A case that runs `probe` in the real window, with a fresh HOME, every program the backend may
// start while the page runs faked (each call recorded), and the workers' stand-ins on ports of
// their own. Skipped where there is no Xvfb or the build packed no page bundle.
class WindowProbeTest : public ::testing::Test {
 protected:
  explicit WindowProbeTest(std::string probe) : probe_(std::move(probe)) {}
  void SetUp() override;

  // The main inference server, on a free port, for one case; none (and a failure) when the
  // server would refuse to start with the case's OLLAMA_ORIGINS.
  std::unique_ptr<LoopbackHttpServer> inference_server(FakeInference fake);

  // Runs the probe in `mode`; the inference servers are those of this case (without a main one,
  // a port nobody listens on). `screen` as for run_window_probe.
  WindowRun probe(const std::string& mode, const std::string& screen = "1600x1200x24");

  std::filesystem::path home() const { return dir_.path() / "home"; }

  // The fake programs the runs started, one "<program> <arguments>" line each.
  std::string ran_programs() const;

  std::vector<const LoopbackHttpServer*> workers() const { return {large_worker_.get(), small_worker_.get()}; }

 private:
  std::string probe_;
  TempDir dir_;
  std::unique_ptr<LoopbackHttpServer> large_worker_;
  std::unique_ptr<LoopbackHttpServer> small_worker_;
  unsigned short main_port_ = 0;
};

}  // namespace quor::testkit
