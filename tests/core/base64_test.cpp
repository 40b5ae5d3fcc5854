#include "core/base64.hpp"

#include <gtest/gtest.h>

#include "base64_cases.hpp"

namespace quor::core {
namespace {

TEST(Base64, DecodesOnlyStrictPaddedText) {
  for (const auto& c : testkit::kBase64Cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes);
  }
}

TEST(Base64, SkipsOnlyTheCharactersItIsToldTo) {
  EXPECT_EQ(base64_decode("aGVs\r\nbG8=\n", "\r\n"), std::optional<std::string>("hello"));
  EXPECT_EQ(base64_decode("aGVs bG8=", "\r\n"), std::nullopt);
  EXPECT_EQ(base64_decode("aGVs\nbG8="), std::nullopt);
}

}  // namespace
}  // namespace quor::core
