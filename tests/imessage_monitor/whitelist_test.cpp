// Which senders the whitelist admits: whole contacts only, never a few shared characters.
#include <gtest/gtest.h>

#include "imessage_monitor/whitelist.hpp"

namespace quor::imessage_monitor {
namespace {

TEST(ImessageWhitelist, DigitFormsDropEverythingButDigits) {
  const std::pair<const char*, const char*> cases[] = {
      {"+1 (555) 010-0123", "15550100123"}, {"5550100123", "5550100123"}, {"0555 010 0123", "05550100123"},
      {"mom@icloud.com", ""},               {"", ""},
  };
  for (const auto& [text, digits] : cases) EXPECT_EQ(normalize_phone(text), digits) << text;
}

TEST(ImessageWhitelist, SendersAreAdmittedOnlyByAWholeContact) {
  struct Case {
    std::vector<std::string> whitelist;
    const char* sender;
    bool admitted;
  };
  const std::vector<std::string> us = {"+1 (555) 010-0123"};
  const Case cases[] = {
      {us, "+15550100123", true},
      {us, "5550100123", true},       // without the country code
      {us, "05550100123", true},      // a trunk zero instead of it
      {us, "+1 555 010 0124", false},
      {us, "+44 5550100123", false},  // the same national digits under another country code
      {us, "100123", false},          // six digits are too few to stand for the number
      {us, "mom@icloud.com", false},
      {us, "x5550100123@example.com", false},  // an address holding the digits is still an address
      {{"0100123"}, "+15550100123", true},     // seven digits at the end suffice
      {{"0044 1 555 010 0123"}, "+15550100123", true},  // an international prefix
      {{"000"}, "+15550100123", false},
      {{"555"}, "+15550100123", false},        // three digits admit nobody
      {{"555"}, "+1 555 555 5555", false},
      {{"mom@icloud.com"}, "mom@icloud.com", true},
      {{"mom@icloud.com"}, "Mom@iCloud.com", true},
      {{"mom@icloud.com"}, "xmom@icloud.com", false},
      {{"mom@icloud.com"}, "mom@icloud.com.evil.example", false},
      {{"mom@icloud.com"}, "+15550100123", false},
      {{"icloud.com"}, "mom@icloud.com", false},
      {{" mom@icloud.com "}, "mom@icloud.com", true},
      {{"Mom"}, "mom@icloud.com", false},
      {{}, "+15550100123", false},  // an empty whitelist admits nobody
      {{}, "mom@icloud.com", false},
      {{""}, "unknown", false},
      {{"555", "mom@icloud.com"}, "mom@icloud.com", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_whitelisted(c.sender, c.whitelist, {}), c.admitted)
        << c.sender << " against " << ::testing::PrintToString(c.whitelist);
}

TEST(ImessageWhitelist, ARecentlyContactedSenderIsAdmittedWhateverTheList) {
  EXPECT_TRUE(is_whitelisted("+15550100123", {}, {"+1 555 010 0123"}));
  EXPECT_TRUE(is_whitelisted("chat123456", {"mom@icloud.com"}, {"chat123456"}));
  EXPECT_FALSE(is_whitelisted("xmom@icloud.com", {}, {"mom@icloud.com"}));
  EXPECT_FALSE(is_whitelisted("+15550100999", {}, {"+15550100123"}));
}

}  // namespace
}  // namespace quor::imessage_monitor
