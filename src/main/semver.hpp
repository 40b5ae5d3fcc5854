#pragma once
// Versions of the inference server read by semantic-version rules, as the page reads them too:
// MAJOR.MINOR.PATCH of plain decimal numbers, an optional pre-release after "-" (which sorts
// before its release: 0.20.4-rc1 < 0.20.4) and optional build data after "+" (ignored).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::app {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // the pre-release's dot-separated identifiers; empty for a release
};

// None when the text is not a semantic version.
std::optional<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as `a` sorts before, with or after `b`.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace quor::app
