#include "relay/fingerprint.hpp"

#include <chrono>
#include <cstdio>

#include "core/process.hpp"
#include "core/text.hpp"
#include "relay/siphash.hpp"

namespace quor::relay {

namespace {

// The hardware overview is a page of text; anything past this is not it.
constexpr std::size_t kMaxProfileBytes = 1 << 20;

}  // namespace

std::string fingerprint_of(std::string_view hardware_id) {
  std::string bytes(hardware_id);
  bytes.push_back('\xFF');
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(siphash13(bytes)));
  return out;
}

std::optional<std::string> hardware_id_from_profile(std::string_view output) {
  std::size_t start = 0;
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    std::string_view line = output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find("Hardware UUID") != std::string_view::npos || line.find("Serial Number") != std::string_view::npos) {
      std::size_t colon = line.rfind(':');
      std::string_view value = colon == std::string_view::npos ? line : line.substr(colon + 1);
      return core::trim(value);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::string FallbackFingerprint::value() {
  std::call_once(once_, [this] {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
    value_ = "fp-" + std::to_string(secs);
  });
  return value_;
}

std::string get_device_fingerprint(FallbackFingerprint& fallback) {
  core::ProcessOptions options;
  options.argv = {"system_profiler", "SPHardwareDataType"};
  options.max_output = kMaxProfileBytes;
  auto run = core::run_process(options);
  if (!run) return fallback.value();
  // The exit status is not looked at: the overview printed is what counts.
  if (auto id = hardware_id_from_profile(run->stdout_text())) return fingerprint_of(*id);
  return fallback.value();
}

}  // namespace quor::relay
