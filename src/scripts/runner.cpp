#include "scripts/runner.hpp"

#include <exception>

#include "core/process.hpp"
#include "scripts/runner_internal.hpp"

namespace quor::scripts {

namespace detail {

tl::expected<std::string, OsaFailure> run_osascript_outcome(const std::vector<std::string>& args,
                                                            std::chrono::milliseconds timeout) {
  try {
    core::ProcessSpec spec;
    spec.argv.reserve(args.size() + 1);
    spec.argv.push_back("osascript");
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.stdin_data = "";
    spec.timeout = timeout;
    auto out = core::run_process(spec);
    if (!out) {
      if (out.error().kind == core::ProcessErrorKind::TimedOut) {
        return tl::unexpected(OsaFailure{true, kScriptTimedOut});
      }
      return tl::unexpected(OsaFailure{false, "osascript error: " + out.error().message});
    }
    if (out->success()) return out->stdout_trimmed();
    return tl::unexpected(OsaFailure{false, out->failure_text()});
  } catch (const std::exception& e) {
    return tl::unexpected(OsaFailure{false, std::string("Thread error: ") + e.what()});
  }
}

}  // namespace detail

core::Result<std::string> run_osascript(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  auto r = detail::run_osascript_outcome(args, timeout);
  if (!r) return core::fail(std::move(r.error().text));
  return std::move(*r);
}

core::Result<std::string> run_applescript(const std::string& script, std::chrono::milliseconds timeout) {
  return run_osascript({"-e", script}, timeout);
}

core::Result<std::string> script_applescript(const std::string& code, std::chrono::milliseconds timeout) {
  auto r = run_osascript({"-e", code}, timeout);
  if (!r) return core::fail("AppleScript failed: " + r.error());
  return r;
}

core::Result<std::string> script_jxa(const std::string& code, std::chrono::milliseconds timeout) {
  auto r = run_osascript({"-l", "JavaScript", "-e", code}, timeout);
  if (!r) return core::fail("JXA failed: " + r.error());
  return r;
}

core::Result<std::string> notify(const std::string& title, const std::string& body) {
  const std::string script = "display notification \"" + escape_applescript(body) + "\" with title \"" +
                             escape_applescript(title) + "\"";
  auto r = run_applescript(script);
  if (!r) return core::fail("Notification error: " + r.error());
  return std::string("notified");
}

std::string escape_applescript(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out;
}

std::string urlencoding_simple(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case ' ': out += "%20"; break;
      case '&': out += "%26"; break;
      case '?': out += "%3F"; break;
      default: out += c;
    }
  }
  return out;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace quor::scripts
