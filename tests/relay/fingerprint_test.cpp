#include "relay/fingerprint.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "fake_clock.hpp"
#include "relay/siphash.hpp"
#include "testkit.hpp"

namespace quor::relay {
namespace {

TEST(Fingerprint, KnownValue) { EXPECT_EQ(fingerprint_of("abc"), "ef09e0f4895a251d"); }

TEST(Fingerprint, HashesTheIdWithItsTerminator) {
  // The 0xFF byte belongs to the hashed input: leaving it out changes the value.
  EXPECT_NE(fingerprint_of("abc"), [] {
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(siphash13("abc")));
    return std::string(out);
  }());
  char expected[17];
  std::snprintf(expected, sizeof expected, "%016llx", static_cast<unsigned long long>(siphash13("abc\xFF")));
  EXPECT_EQ(fingerprint_of("abc"), expected);
}

TEST(Fingerprint, EveryBlockLengthGivesSixteenHexDigits) {
  // Lengths on both sides of the 8-byte blocks, where the tail and the length byte are mixed in.
  std::set<std::string> seen;
  const std::regex hex16("[0-9a-f]{16}");
  for (std::size_t n = 0; n <= 24; ++n) {
    std::string fp = fingerprint_of(std::string(n, 'x'));
    EXPECT_TRUE(std::regex_match(fp, hex16)) << fp;
    seen.insert(fp);
  }
  EXPECT_EQ(seen.size(), 25u);
  // Keys take part in the hash.
  EXPECT_NE(siphash13("abc", 0, 0), siphash13("abc", 1, 0));
  EXPECT_NE(siphash13("abc", 0, 0), siphash13("abc", 0, 1));
}

struct ProfileCase {
  const char* name;
  std::string output;
  std::optional<std::string> id;
};
void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

class Profile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(Profile, FindsTheHardwareId) { EXPECT_EQ(hardware_id_from_profile(GetParam().output), GetParam().id); }

INSTANTIATE_TEST_SUITE_P(
    Lines, Profile,
    ::testing::Values(
        ProfileCase{"Serial", "Hardware:\n\n    Hardware Overview:\n      Serial Number (system): ABC123   \n", "ABC123"},
        ProfileCase{"UuidFirst", "      Hardware UUID: 1234-ABCD\n      Serial Number (system): XYZ\n", "1234-ABCD"},
        ProfileCase{"SerialFirst", "      Serial Number (system): XYZ\n      Hardware UUID: 1234-ABCD\n", "XYZ"},
        ProfileCase{"LastColon", "  Serial Number: a:b: c \n", "c"},
        ProfileCase{"NoColonWholeLine", "   Serial Number ZZ9  \n", "Serial Number ZZ9"},
        ProfileCase{"BothOnOneLine", "Hardware UUID / Serial Number: Q1\n", "Q1"},
        ProfileCase{"CarriageReturn", "Serial Number: R2\r\nnext\r\n", "R2"},
        ProfileCase{"LastLineWithoutFeed", "Model: x\nHardware UUID: U3", "U3"},
        ProfileCase{"CaseSensitive", "serial number: no\nhardware uuid: no\n", std::nullopt},
        ProfileCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

class DeviceFingerprint : public ::testing::Test {
 protected:
  void SetUp() override { fakes_.only_fakes(); }
  testkit::TempHome home_;
  testkit::FakePrograms fakes_;
};

TEST_F(DeviceFingerprint, HashesTheProfilersId) {
  testkit::FakeReply r;
  r.out = "Hardware:\n    Hardware Overview:\n      Serial Number (system): abc\n";
  r.status = 1;  // the exit status is not looked at
  fakes_.add("system_profiler", r);
  testkit::FakeClock clock(core::SystemTime{} + std::chrono::seconds(1700000000));
  FallbackFingerprint fallback(clock);
  EXPECT_EQ(get_device_fingerprint(fallback), "ef09e0f4895a251d");
  auto calls = fakes_.calls("system_profiler");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, std::vector<std::string>{"SPHardwareDataType"});
}

TEST_F(DeviceFingerprint, WithoutAnIdFallsBackOnceForTheProcess) {
  testkit::FakeReply r;
  r.out = "Hardware:\n    Model Name: Mac\n";
  fakes_.add("system_profiler", r);
  testkit::FakeClock clock(core::SystemTime{} + std::chrono::seconds(1700000000));
  FallbackFingerprint fallback(clock);
  EXPECT_EQ(get_device_fingerprint(fallback), "fp-1700000000");
  clock.advance(std::chrono::seconds(5));
  // Pairing and connecting must present the same value.
  EXPECT_EQ(get_device_fingerprint(fallback), "fp-1700000000");
  EXPECT_EQ(fakes_.calls("system_profiler").size(), 2u);  // asked anew each time
}

TEST_F(DeviceFingerprint, MissingProfilerGivesTheSameFallbackOnEveryCall) {
  // No system_profiler on PATH at all: the process's own fallback.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  FallbackFingerprint fallback;  // on the system clock, as the application's
  std::string first = get_device_fingerprint(fallback);
  ASSERT_TRUE(std::regex_match(first, std::regex("fp-[0-9]+"))) << first;
  EXPECT_LE(std::stoll(first.substr(3)), now + 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(get_device_fingerprint(fallback), first);
}

TEST_F(DeviceFingerprint, HardwareIdWinsOverAnEarlierFallback) {
  testkit::FakeClock clock(core::SystemTime{} + std::chrono::seconds(5));
  FallbackFingerprint fallback(clock);
  EXPECT_EQ(get_device_fingerprint(fallback), "fp-5");
  testkit::FakeReply r;
  r.out = "Hardware UUID: abc\n";
  fakes_.add("system_profiler", r);
  EXPECT_EQ(get_device_fingerprint(fallback), "ef09e0f4895a251d");
}

}  // namespace
}  // namespace quor::relay
