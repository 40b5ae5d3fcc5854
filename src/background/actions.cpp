#include "background/actions.hpp"

#include "core/inference_model.hpp"

#include <signal.h>
#include <stdlib.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/command_check.hpp"
#include "core/files.hpp"
#include "core/home.hpp"
#include "core/http.hpp"
#include "core/http_status.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace quor::background {

namespace {

// "~/x" is the home directory joined with "x"; anything else (a lone "~" too) and every path
// when there is no home stays as it is.
std::filesystem::path with_home(const std::string& path, const std::filesystem::path& home) {
  return core::expand_home(path, home, core::LoneTilde::AsIs).value_or(std::filesystem::path(path));
}

bool exited_cleanly(const core::ProcessOutput& out) { return out.signal == 0 && out.exit_code == 0; }

pid_t recorded_pid(const std::filesystem::path& file) {
  if (file.empty()) return 0;
  auto text = core::read_whole_file(file, core::kSmallFileLimit);
  if (!text) return 0;
  try {
    long pid = std::stol(*text);
    return pid > 1 ? static_cast<pid_t>(pid) : 0;
  } catch (...) {
    return 0;
  }
}

ActionResult run_command(const std::string& command, RunningCommands& running) {
  ActionResult r{"run_command: " + command, "", false};
  if (auto pattern = core::destructive_pattern(command); !pattern.empty()) {
    r.output = "Blocked dangerous command: " + std::string(pattern);
    return r;
  }
  auto reg = running.add();
  if (!reg) {
    r.output = "Execution error: the application is quitting";
    return r;
  }
  core::ProcessOptions run_options;
  // The outer shell notes its pid, then becomes the shell that runs the command (same process,
  // same group); the command text is passed as an argument, never spliced into the script.
  if (reg->file.empty()) run_options.argv = {"sh", "-c", command};
  else run_options.argv = {"sh", "-c", "{ echo $$ >\"$0\"; } 2>/dev/null; exec sh -c \"$1\"", reg->file.string(), command};
  run_options.stdin_data = std::string();
  // Only the first kOutputLimit bytes are ever shown; keeping a few times that (never half of the
  // text the limit would keep) bounds the memory of a command that writes without end.
  run_options.max_output = 4 * kOutputLimit;
  // No time-out: the nightly training runs for hours.
  auto out = core::run_process(run_options);
  running.remove(*reg);
  if (!out) {
    r.output = "Execution error: " + out.error().message;
    return r;
  }
  std::string text = out->stdout_text();
  std::string err = out->stderr_text();
  if (!err.empty()) text += "\n" + err;
  r.success = exited_cleanly(*out);
  // A failure that printed nothing still says why.
  if (!r.success && text.empty()) text = out->exit_text();
  r.output = limit_output(std::move(text));
  return r;
}

ActionResult read_file(const std::string& path, const std::filesystem::path& home) {
  ActionResult r{"read_file: " + path, "", false};
  auto content = core::read_text_file(with_home(path, home), core::kToolFileLimit);
  if (!content) {
    r.output = "Read error: " + content.error();
    return r;
  }
  r.output = limit_output(std::move(*content));
  r.success = true;
  return r;
}

bool http_scheme(const std::string& url) {
  std::string lower = core::to_lower_ascii(url.substr(0, 8));
  return core::starts_with(lower, "http://") || core::starts_with(lower, "https://");
}

ActionResult check_url(const std::string& url, std::uint16_t expect_status, const ActionOptions& options) {
  ActionResult r{"check_url: " + url, "", false};
  // Only web addresses are checked; libcurl would also fetch file:, ftp:, smb:, ... addresses.
  if (!http_scheme(url)) {
    r.output = "Request error: URL scheme is not allowed (only http and https are checked)";
    return r;
  }
  core::HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.timeout = options.check_url_timeout;
  request.on_chunk = [](std::string_view) { return true; };  // the body is not kept
  auto response = core::http_send(request);
  if (!response) {
    r.output = "Request error: " + response.error().message;
    return r;
  }
  bool expected = response->status == static_cast<long>(expect_status);
  r.output = "HTTP " + std::to_string(response->status) + (expected ? " (expected)" : " (unexpected)");
  r.success = expected;
  return r;
}

ActionResult git_status(const std::string& repo_path, const std::filesystem::path& home, const ActionOptions& options) {
  ActionResult r{"git_status: " + repo_path, "", false};
  core::ProcessOptions run_options;
  run_options.argv = {"git", "status", "--porcelain", "-b"};
  run_options.cwd = with_home(repo_path, home).string();
  run_options.stdin_data = std::string();
  run_options.timeout = options.git_status_timeout;
  auto out = core::run_process(run_options);
  if (!out) {
    r.output = "Git error: " + out.error().message;
    return r;
  }
  r.success = exited_cleanly(*out);
  // A git that failed (not a repository, no such branch) says so on standard error; its output is
  // then that text, never the clean-directory text that would read as a success.
  if (!r.success) {
    r.output = limit_output(out->failure_text());
    return r;
  }
  std::string text = out->stdout_text();
  r.output = core::trim_view(text).empty() ? "Clean working directory" : text;
  return r;
}

ActionResult ask_ai(const std::string& prompt, const ActionOptions& options) {
  ActionResult r{"ask_ai: " + std::string(core::utf8_prefix(prompt, kLabelLimit)), "", false};
  // The model is one the server lists ("gemma4" when it has it, else the set-up screen's).
  auto sent = core::send_to_installed_model(options.inference, [&](const std::string& model) {
    json body = {
        {"messages", json::array({json{{"content", prompt}, {"role", "user"}}})},
        {"model", model},
        {"options", json{{"num_ctx", 4096}, {"num_predict", 512}}},
        {"stream", false},
    };
    return core::http_post_json(options.inference.base_url() + "/api/chat", body.dump(-1, ' ', false, json::error_handler_t::replace),
                                options.ask_ai_timeout);
  });
  if (!sent) {
    r.output = sent.error();
    return r;
  }
  auto& response = *sent;
  if (!response) {
    r.output = "Ollama request error: " + response.error().message;
    return r;
  }
  if (response->status < 200 || response->status > 299) {
    r.output = "Ollama returned " + core::status_with_reason(response->status);
    // The server says why ("model 'x' not found"): its text follows, without the JSON around it.
    if (std::string why = core::server_error_text(response->body); !core::trim_view(why).empty()) r.output += ": " + why;
    r.output = limit_output(std::move(r.output));
    return r;
  }
  json answer;
  try {
    answer = json::parse(response->body);
  } catch (const std::exception& e) {
    std::string message = e.what();
    if (!message.empty() && message.front() == '[') {
      if (auto end = message.find("] "); end != std::string::npos) message.erase(0, end + 2);
    }
    r.output = "Parse error: " + message;
    return r;
  }
  std::string text = "(no response)";
  if (answer.is_object()) {
    auto message = answer.find("message");
    if (message != answer.end() && message->is_object()) {
      auto content = message->find("content");
      if (content != message->end() && content->is_string()) text = content->get<std::string>();
    }
  }
  r.output = limit_output(std::move(text));
  r.success = true;
  return r;
}

ActionResult custom(const std::string& tool, const json& args) {
  return ActionResult{"custom: " + tool,
                      "Custom tool '" + tool + "' with args: " + args.dump(-1, ' ', false, json::error_handler_t::replace),
                      true};
}

}  // namespace

RunningCommands::~RunningCommands() {
  if (dir_.empty()) return;
  std::error_code ec;
  std::filesystem::remove(dir_, ec);
}

std::optional<RunningCommands::Registration> RunningCommands::add() {
  std::lock_guard lock(mutex_);
  if (ending_) return std::nullopt;
  if (dir_.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/quor-background-XXXXXX";
    if (::mkdtemp(templ.data())) dir_ = templ;
  }
  Registration reg;
  reg.id = next_++;
  if (!dir_.empty()) reg.file = dir_ / (std::to_string(reg.id) + ".pid");
  files_[reg.id] = reg.file;
  return reg;
}

void RunningCommands::remove(const Registration& reg) {
  std::lock_guard lock(mutex_);
  files_.erase(reg.id);
  if (!reg.file.empty()) {
    std::error_code ec;
    std::filesystem::remove(reg.file, ec);
  }
}

void RunningCommands::end_all(std::chrono::milliseconds grace) {
  std::set<pid_t> termed;
  auto signal_all = [&](int sig) {
    std::lock_guard lock(mutex_);
    ending_ = true;
    for (const auto& [id, file] : files_) {
      pid_t pid = recorded_pid(file);
      if (pid == 0) continue;
      if (sig == SIGTERM && !termed.insert(pid).second) continue;
      ::killpg(pid, sig);
    }
    return files_.empty();
  };
  auto deadline = std::chrono::steady_clock::now() + grace;
  // Commands that start meanwhile write their pid a moment later: look again until the grace ends.
  while (!signal_all(SIGTERM) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  signal_all(SIGKILL);
}

std::string limit_output(std::string text) {
  if (text.size() <= kOutputLimit) return text;
  std::string out(core::utf8_prefix(text, kOutputLimit));
  out += kTruncationMark;
  return out;
}

ActionResult execute_action(const TaskAction& action, const std::filesystem::path& home, const ActionOptions& options,
                            RunningCommands& running) {
  return std::visit(
      [&](const auto& a) -> ActionResult {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, TaskAction::RunCommand>) return run_command(a.command, running);
        else if constexpr (std::is_same_v<A, TaskAction::ReadFile>) return read_file(a.path, home);
        else if constexpr (std::is_same_v<A, TaskAction::CheckUrl>) return check_url(a.url, a.expect_status, options);
        else if constexpr (std::is_same_v<A, TaskAction::GitStatus>) return git_status(a.repo_path, home, options);
        else if constexpr (std::is_same_v<A, TaskAction::AskAi>) return ask_ai(a.prompt, options);
        else return custom(a.tool, a.args);
      },
      action.value);
}

}  // namespace quor::background
