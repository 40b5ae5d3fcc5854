#pragma once
// The fixed suggestion rules: one table for application switches, one rule for idle time.
#include <optional>
#include <string>

#include "observer/records.hpp"

namespace quor::observer {

// The code-hosting service whose addresses count as reading docs.
inline constexpr const char* kDefaultCodeHost = "github.com";

// The first switch rule that matches, stamped with `timestamp`; nothing when none does.
std::optional<ProactiveSuggestion> generate_app_switch_suggestion(const std::string& previous, const std::string& next,
                                                                  const std::string& url, const std::string& timestamp,
                                                                  const std::string& code_host = kDefaultCodeHost);

// Idle between 60 and 180 s (exclusive) in a code editor.
std::optional<ProactiveSuggestion> generate_idle_suggestion(const std::string& app, double idle_seconds,
                                                            const std::string& timestamp);

}  // namespace quor::observer
