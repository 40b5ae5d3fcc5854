#include "imessage_monitor/whitelist.hpp"

#include "core/text.hpp"

namespace quor::imessage_monitor {

namespace {

bool is_email(std::string_view text) { return text.find('@') != std::string_view::npos; }

std::string without_leading_zeros(const std::string& digits) {
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? std::string() : digits.substr(first);
}

bool same_digits(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  const std::string& shorter = a.size() < b.size() ? a : b;
  const std::string& longer = a.size() < b.size() ? b : a;
  return shorter.size() >= kMinSuffixDigits && core::ends_with(longer, shorter);
}

}  // namespace

std::string normalize_phone(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits.push_back(c);
  return digits;
}

bool same_contact(std::string_view a, std::string_view b) {
  a = core::trim_view(a);
  b = core::trim_view(b);
  if (a.empty() || b.empty()) return false;
  if (is_email(a) || is_email(b)) return is_email(a) && is_email(b) && core::to_lower_ascii(a) == core::to_lower_ascii(b);
  // A leading 0 (or 00) stands where a country code would, so each number is tried without it too.
  const std::string da = normalize_phone(a);
  const std::string db = normalize_phone(b);
  const std::string za = without_leading_zeros(da);
  const std::string zb = without_leading_zeros(db);
  return same_digits(da, db) || same_digits(za, db) || same_digits(da, zb) || same_digits(za, zb);
}

bool is_whitelisted(std::string_view sender, const std::vector<std::string>& whitelist,
                    const std::vector<std::string>& recently_contacted) {
  for (const auto& contacted : recently_contacted)
    if (contacted == sender || same_contact(contacted, sender)) return true;
  for (const auto& entry : whitelist)
    if (same_contact(entry, sender)) return true;
  return false;
}

}  // namespace quor::imessage_monitor
