#include "main/system_info.hpp"

#include <array>
#include <optional>

#include "core/process.hpp"
#include "core/text.hpp"
#include "shell/app_context.hpp"

namespace quor::app {

namespace {

// The trimmed standard output of a probe that ran to a successful end within its time, else
// nothing.
std::optional<std::string> probe(std::vector<std::string> argv, std::chrono::milliseconds timeout) {
  auto out = core::run_argv(std::move(argv), timeout);
  if (!out || !out->success()) return std::nullopt;
  return out->stdout_trimmed();
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point at `i` and its length; a byte that starts no valid sequence counts as
// one non-space character.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    auto cont = static_cast<unsigned char>(s[i + k]);
    if ((cont & 0xC0) != 0x80) {
      len = 1;
      return 0xFFFD;
    }
    c = (c << 6) | (cont & 0x3F);
  }
  len = n;
  return c;
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0, i = 0;
  while (i < s.size()) {
    std::size_t len = 1;
    char32_t c = decode_at(s, i, len);
    if (is_white_space(c)) {
      if (i > start) pieces.push_back(s.substr(start, i - start));
      start = i + len;
    }
    i += len;
  }
  if (start < s.size()) pieces.push_back(s.substr(start));
  return pieces;
}

}  // namespace

std::uint64_t ram_gb_from_memsize(std::string_view sysctl_output) {
  std::string_view digits = core::trim_view(sysctl_output);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t bytes = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return 0;
    auto d = static_cast<std::uint64_t>(ch - '0');
    if (bytes > (UINT64_MAX - d) / 10) return 0;  // does not fit 64 bits: unreadable
    bytes = bytes * 10 + d;
  }
  return bytes >> 30;
}

std::string chip_generation(std::string_view chip) {
  for (auto piece : split_white_space(chip)) {
    if (piece.size() >= 2 && piece[0] == 'M' && piece[1] >= '0' && piece[1] <= '9') return std::string(piece);
  }
  return {};
}

bool metal_strict(std::string_view chip_gen) {
  return chip_gen == "M5" || chip_gen == "M6" || chip_gen == "M7" || chip_gen == "M8";
}

SystemInfo read_system_info(const core::InferenceServer& server, std::chrono::milliseconds probe_timeout) {
  SystemInfo info;
  if (auto out = probe({"sysctl", "-n", "hw.memsize"}, probe_timeout)) info.ram_gb = ram_gb_from_memsize(*out);

  for (std::uint16_t port : {server.main_port, server.large_worker_port, server.small_worker_port}) {
    auto out = probe({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", server.url(port, "/api/tags")},
                     probe_timeout);
    if (out && *out == "200") info.ollama_ports.push_back(port);
  }

  info.chip = probe({"sysctl", "-n", "machdep.cpu.brand_string"}, probe_timeout).value_or("");
  info.chip_gen = chip_generation(info.chip);
  info.metal_strict = metal_strict(info.chip_gen);
  info.quor_version = std::string(shell::app_context().version);
  return info;
}

json system_info(const core::InferenceServer& server, std::chrono::milliseconds probe_timeout) {
  return json(core::write_record(read_system_info(server, probe_timeout)));
}

core::CommandResult get_system_info(const core::InferenceServer& server) { return system_info(server); }

}  // namespace quor::app
