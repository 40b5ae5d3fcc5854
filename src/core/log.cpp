#include "core/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace quor::core {

namespace {

std::mutex g_log_mutex;

void write_line(std::FILE* stream, std::string_view line) {
  // A line starting with "{" would read as an answer in headless mode.
  std::string text;
  text.reserve(line.size() + 2);
  if (!line.empty() && line.front() == '{') text.push_back(' ');
  text.append(line);
  text.push_back('\n');
  std::lock_guard lock(g_log_mutex);
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

void write_stdout_line(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::lock_guard lock(g_log_mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void write_stdout_lines(std::string_view lines) {
  std::lock_guard lock(g_log_mutex);
  std::fwrite(lines.data(), 1, lines.size(), stdout);
  std::fflush(stdout);
}

void log_out(std::string_view line) { write_line(stdout, line); }
void log_err(std::string_view line) { write_line(stderr, line); }

}  // namespace quor::core
