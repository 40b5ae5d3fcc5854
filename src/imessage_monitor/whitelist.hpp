#pragma once
// Whether an incoming sender is one the user allowed. Phone numbers are compared by their digits
// (formatting, a country code and trunk zeros ignored) and e-mail addresses whole; no entry ever
// admits a sender by sharing a few characters with it.
#include <string>
#include <string_view>
#include <vector>

namespace quor::imessage_monitor {

// The digits of a phone number: "+1 (555) 010-0123" is "15550100123". An address without digits
// gives the empty text.
std::string normalize_phone(std::string_view text);

// Shortest digit form that may stand for a number written without its country code.
inline constexpr std::size_t kMinSuffixDigits = 7;

// One contact written two ways: e-mail addresses equal apart from letter case; phone numbers
// with equal digit forms, or one ending with the other when the shorter has at least 7 digits,
// each also tried without its leading zeros (a trunk or international prefix).
bool same_contact(std::string_view a, std::string_view b);

// A sender counts as whitelisted when the user recently wrote to it or it is on the whitelist.
// An empty whitelist admits nobody.
bool is_whitelisted(std::string_view sender, const std::vector<std::string>& whitelist,
                    const std::vector<std::string>& recently_contacted);

}  // namespace quor::imessage_monitor
