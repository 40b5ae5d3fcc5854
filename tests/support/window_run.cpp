#include "window_run.hpp"

#include <chrono>
#include <optional>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "core/process.hpp"
#include "ollama_origins.hpp"
#include "testkit.hpp"

namespace quor::testkit {

WindowRun run_window_probe(const std::string& probe, const std::string& mode, const std::filesystem::path& bin,
                           const std::filesystem::path& home, const std::map<std::string, std::string>& env,
                           const std::string& screen, std::chrono::seconds bound) {
  std::vector<std::string> argv{"xvfb-run", "-a", "-s", "-screen 0 " + screen};
  if (core::program_on_path("dbus-run-session")) argv.insert(argv.end(), {"dbus-run-session", "--"});
  argv.insert(argv.end(), {probe, mode});
  core::ProcessOptions options;
  options.argv = argv;
  // Far past what a scenario takes even beside a full build: a bound only for a probe that hangs.
  options.timeout = wait_limit(bound);
  const char* path = std::getenv("PATH");
  options.env["PATH"] = bin.string() + ":" + (path ? path : "/usr/bin:/bin");
  options.env["HOME"] = home.string();
  options.env["XDG_RUNTIME_DIR"] = home.string();
  options.env["NO_AT_BRIDGE"] = "1";
  options.env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
  // Pages talk to servers on localhost: no proxy may stand in between.
  options.env["no_proxy"] = options.env["NO_PROXY"] = "localhost,127.0.0.1,::1";
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) options.env[name] = "";
  for (const auto& [name, value] : env) options.env[name] = value;

  WindowRun run;
  auto started = std::chrono::steady_clock::now();
  auto out = core::run_process(options);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!out) {
    run.error = out.error().message;
    return run;
  }
  run.exit_code = out->exit_code;
  run.output = out->stdout_raw + out->stderr_raw;
  std::istringstream lines(out->stdout_raw);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("RESULT ")) continue;
    auto space = line.find(' ', 7);
    if (space == std::string::npos) continue;
    run.results[line.substr(7, space - 7)] = json::parse(line.substr(space + 1), nullptr, false);
  }
  return run;
}

HttpReply json_reply(const json& value, int status) {
  HttpReply reply;
  reply.status = status;
  reply.headers["Content-Type"] = "application/json";
  reply.body = value.dump();
  return reply;
}

HttpReply streamed_reply(const StreamedAnswer& answer) {
  HttpReply reply;
  reply.headers["Content-Type"] = "application/x-ndjson";
  for (const auto& token : answer.tokens) {
    reply.chunks.push_back(json{{"message", {{"role", "assistant"}, {"content", token}}}, {"done", false}}.dump() + "\n");
  }
  reply.chunks.push_back(json{{"message", {{"role", "assistant"}, {"content", ""}}}, {"done", true}}.dump() + "\n");
  reply.chunk_delay = answer.delay;
  return reply;
}

namespace {

std::string last_text(const json& body) {
  if (body.is_object() && body.contains("messages") && body["messages"].is_array() && !body["messages"].empty()) {
    return body["messages"].back().value("content", "");
  }
  return "";
}

constexpr const char* kListedModel = "gemma4:e4b";

// The server's answer to a request naming a model it does not have.
std::optional<HttpReply> unknown_model(const json& body) {
  std::string model = body.is_object() && body.contains("model") && body["model"].is_string() ? body["model"].get<std::string>() : "";
  if (model == kListedModel) return std::nullopt;
  if (model.empty()) return json_reply({{"error", "model is required"}}, 400);
  // The tag is optional and defaults to "latest", which the listed model is not.
  return json_reply({{"error", "model '" + model + "' not found"}}, 404);
}

}  // namespace

HttpReply answer_inference(const FakeInference& fake, const HttpRequestSeen& request) {
  auto origin = request.headers.find("origin");
  auto allowed = ollama_allowed_origins(fake.ollama_origins);
  if (origin != request.headers.end() && (!allowed || !ollama_origin_allowed(*allowed, origin->second))) {
    HttpReply refused;
    refused.status = 403;
    return refused;
  }
  HttpReply reply;
  std::string path = request.target.substr(0, request.target.find('?'));
  json body = json::parse(request.body.empty() ? "null" : request.body, nullptr, false);
  const bool names_model = request.method == "POST" && (path == "/api/chat" || path == "/api/generate");
  auto missing = names_model ? unknown_model(body) : std::nullopt;
  if (missing) {
    reply = *missing;
  } else if (request.method == "OPTIONS") {
    reply.status = 204;
  } else if (path == "/api/tags" && request.method == "GET") {
    reply = json_reply({{"models", json::array({{{"name", kListedModel},
                                                  {"model", kListedModel},
                                                  {"size", 9600000000LL},
                                                  {"details", {{"family", "gemma4"}, {"parameter_size", "8B"}}}}})}});
    reply.delay = fake.tags_delay;
  } else if (path == "/api/version") {
    reply = json_reply({{"version", fake.version}});
  } else if (path == "/api/ps") {
    reply = json_reply({{"models", json::array()}});
  } else if (path == "/api/show" && request.method == "POST") {
    reply = json_reply({{"modelfile", ""}, {"details", {{"family", "gemma4"}}}, {"capabilities", json::array({"completion"})}});
  } else if (path == "/api/generate" && request.method == "POST" && fake.answers_generate) {
    reply = json_reply({{"model", body.is_object() ? body.value("model", "") : ""}, {"response", "generated"}, {"done", true}});
  } else if (path == "/api/chat" && request.method == "POST") {
    if (body.is_object() && body.value("stream", true) == false) {
      // The page's model test: one short answer, not streamed.
      reply = json_reply({{"message", {{"role", "assistant"}, {"content", "h"}}}, {"done", true}});
    } else {
      reply = fake.chat(last_text(body));
    }
  } else {
    reply = json_reply({{"error", "not found"}}, 404);
  }
  if (origin != request.headers.end()) {
    reply.headers["Access-Control-Allow-Origin"] = origin->second;
    reply.headers["Access-Control-Allow-Methods"] = "GET, POST, PUT, DELETE, OPTIONS";
    reply.headers["Access-Control-Allow-Headers"] = "Authorization, Content-Type, User-Agent, Accept";
    reply.headers["Vary"] = "Origin";
  }
  return reply;
}

void write_fake_programs(const fs::path& bin, const fs::path& calls) {
  fs::create_directories(bin);
  // Programs the backend may run while the page starts, every one faked. Python too: the training
  // check asks it for a package, and whatever stands first on this machine's path for it may take
  // seconds to start on a busy machine, while the dashboard waits.
  for (const char* name : {"sysctl", "open", "ps", "pkill", "killall", "base64", "osascript", "launchctl", "ollama", "xdg-open",
                           "pbcopy", "say", "screencapture", "sips", "rec", "python3"}) {
    fs::path program = bin / name;
    write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$0 $*\" >> '" + calls.string() + "'\nexit 1\n");
    fs::permissions(program, fs::perms::owner_all);
  }
}

HttpReply answer_not_running(const HttpRequestSeen&) { return json_reply({{"error", "not running"}}, 404); }

void WindowProbeTest::SetUp() {
  if (!core::program_on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run missing (scripts/setup installs it)";
  auto packed = core::run_text({probe_, "check"});
  ASSERT_TRUE(packed) << packed.error();
  if (*packed != "RESULT packed true") GTEST_SKIP() << "the page bundle (ui/dist) is not packed into this build";

  fs::create_directories(home());
  write_fake_programs(dir_.path() / "bin", dir_.path() / "ran.txt");
  large_worker_ = std::make_unique<LoopbackHttpServer>(answer_not_running);
  small_worker_ = std::make_unique<LoopbackHttpServer>(answer_not_running);
}

std::unique_ptr<LoopbackHttpServer> WindowProbeTest::inference_server(FakeInference fake) {
  if (auto allowed = ollama_allowed_origins(fake.ollama_origins); !allowed) {
    ADD_FAILURE() << "the inference server does not start with OLLAMA_ORIGINS=" << fake.ollama_origins << ": " << allowed.error();
    return nullptr;
  }
  auto server = std::make_unique<LoopbackHttpServer>(
      [fake = std::move(fake)](const HttpRequestSeen& request) { return answer_inference(fake, request); });
  main_port_ = server->port();
  return server;
}

WindowRun WindowProbeTest::probe(const std::string& mode, const std::string& screen) {
  if (main_port_ == 0) main_port_ = unused_loopback_port();
  // "<main>,<large>,<small>", as the application reads it.
  const std::string ports =
      std::to_string(main_port_) + "," + std::to_string(large_worker_->port()) + "," + std::to_string(small_worker_->port());
  auto run = run_window_probe(probe_, mode, dir_.path() / "bin", home(),
                              {{"QUOR_INFERENCE_PORTS", ports}, {"QUOR_FAKE_CALLS", (dir_.path() / "ran.txt").string()}}, screen);
  if (!run.error.empty()) ADD_FAILURE() << mode << ": " << run.error;
  return run;
}

std::string WindowProbeTest::ran_programs() const {
  fs::path ran = dir_.path() / "ran.txt";
  return fs::exists(ran) ? read_file(ran) : "";
}

}  // namespace quor::testkit
