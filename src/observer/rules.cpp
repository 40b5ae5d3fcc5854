#include "observer/rules.hpp"

#include <cmath>
#include <cstdint>

#include "observer/probes.hpp"

namespace quor::observer {

namespace {

ProactiveSuggestion make(const char* trigger, const char* suggestion, const char* action, std::string context,
                         float confidence, const std::string& timestamp) {
  return ProactiveSuggestion{trigger, suggestion, action, std::move(context), confidence, timestamp};
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

std::optional<ProactiveSuggestion> generate_app_switch_suggestion(const std::string& previous, const std::string& next,
                                                                  const std::string& url, const std::string& timestamp,
                                                                  const std::string& code_host) {
  if (is_meeting_app(previous) && is_code_editor(next))
    return make("meeting_to_code", "You just left a meeting. Want me to draft meeting notes?", "draft_meeting_notes",
                "from:" + previous + " to:" + next, 0.7f, timestamp);
  if (is_mail_app(next))
    return make("opened_email", "Checking messages? I can summarize what's new.", "summarize_messages", "app:" + next,
                0.5f, timestamp);
  if (is_terminal(next) && is_code_editor(previous))
    return make("code_to_terminal", "Running tests or building? I can watch for errors.", "watch_terminal",
                "from:" + previous + " to:" + next, 0.6f, timestamp);
  if (is_browser(next) &&
      (contains(url, "docs.") || contains(url, "stackoverflow") || (!code_host.empty() && contains(url, code_host))))
    return make("reading_docs", "Researching something? I can help find what you need faster.", "assist_research",
                "url:" + url, 0.5f, timestamp);
  return std::nullopt;
}

std::optional<ProactiveSuggestion> generate_idle_suggestion(const std::string& app, double idle_seconds,
                                                            const std::string& timestamp) {
  if (!(idle_seconds > 60 && idle_seconds < 180) || !is_code_editor(app)) return std::nullopt;
  const auto whole = static_cast<std::int64_t>(std::trunc(idle_seconds));
  return make("idle_in_editor", "Looks like you're thinking. Want me to review your recent changes?", "review_changes",
              "app:" + app + " idle:" + std::to_string(whole) + "s", 0.4f, timestamp);
}

}  // namespace quor::observer
