#include "scripts/images.hpp"

#include <filesystem>

#include "core/home.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "scripts/runner_internal.hpp"

namespace quor::scripts {

namespace {

// A leading "~/" joined to the home directory; a relative path that begins with "-" gets "./"
// before it (the same file), since sips has no "--" and would read it as an option; any other
// path unchanged.
core::Result<std::string> expand(const std::string& path, const std::filesystem::path& home) {
  if (path.starts_with('-')) return "./" + path;
  auto expanded = core::expand_home(path, home, core::LoneTilde::AsIs);
  if (!expanded) return core::fail("No home dir");
  return expanded->string();
}

// Why a `sips` run did not do its job: what it printed on standard error (it prints its
// complaints there), or its exit status.
std::string sips_failure(const core::ProcessOutput& out) {
  std::string cause = out.stderr_trimmed();
  if (cause.empty()) cause = out.stdout_trimmed();
  if (cause.empty()) cause = "sips exited with status " + std::to_string(out.exit_code);
  return cause;
}

// Decodes one UTF-8 code point at `i` (advancing it); an invalid byte stands for itself.
char32_t next_code_point(const std::string& s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) { return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  if ((b0 & 0xE0) == 0xC0 && cont(i + 1)) {
    char32_t c = ((b0 & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
    i += 2;
    return c;
  }
  if ((b0 & 0xF0) == 0xE0 && cont(i + 1) && cont(i + 2)) {
    char32_t c = ((b0 & 0x0F) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
                 (static_cast<unsigned char>(s[i + 2]) & 0x3F);
    i += 3;
    return c;
  }
  if ((b0 & 0xF8) == 0xF0 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
    char32_t c = ((b0 & 0x07) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 12) |
                 ((static_cast<unsigned char>(s[i + 2]) & 0x3F) << 6) | (static_cast<unsigned char>(s[i + 3]) & 0x3F);
    i += 4;
    return c;
  }
  ++i;
  return 0xFFFD;
}

}  // namespace

std::string converted_path(const std::string& path, const std::string& format) {
  const auto slash = path.find_last_of('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || dot <= name_start) return path + "." + format;
  return path.substr(0, dot + 1) + format;
}

core::Result<std::string> image_convert(const std::string& path, const std::string& format,
                                        const std::filesystem::path& home) {
  const std::string input = QUOR_TRY(expand(path, home));
  const std::string output = converted_path(input, format);
  const core::ProcessOutput out =
      QUOR_TRY_PREFIX("Convert error: ", detail::run_program({"sips", "-s", "format", format, input, "--out", output}));
  if (!out.success()) return core::fail("Convert error: " + sips_failure(out));
  return "Converted to " + output;
}

core::Result<std::string> image_resize(const std::string& path, std::uint32_t width, std::uint32_t height,
                                       const std::filesystem::path& home) {
  const std::string input = QUOR_TRY(expand(path, home));
  const core::ProcessOutput out = QUOR_TRY_PREFIX(
      "sips error: ",
      detail::run_program({"sips", "--resampleHeightWidth", std::to_string(height), std::to_string(width), input}));
  if (!out.success()) return core::fail("sips error: " + sips_failure(out));
  return "Resized " + input + " to " + std::to_string(width) + "x" + std::to_string(height);
}

TextCounts count_text(const std::string& text) {
  TextCounts counts;
  counts.characters = text.size();
  std::size_t start = 0;
  while (start < text.size()) {
    ++counts.lines;
    const auto nl = text.find('\n', start);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  bool in_word = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = next_code_point(text, i);
    const bool space = core::is_unicode_white_space(c);
    if (!space && !in_word) ++counts.words;
    in_word = !space;
  }
  return counts;
}

ordered_json to_json(const TextCounts& counts) { return core::write_record(counts); }

core::Result<TextCounts> word_count(const std::optional<std::string>& text) {
  if (text) return count_text(*text);
  const core::ProcessOutput out = QUOR_TRY(detail::run_program({"pbpaste"}));
  return count_text(out.stdout_text());
}

}  // namespace quor::scripts
