#include "relay/commands.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "fake_clock.hpp"
#include "relay/fingerprint.hpp"
#include "relay/state.hpp"
#include "testkit.hpp"

namespace quor::relay {
namespace {

class RelayCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes_.only_fakes();
    testkit::FakeReply r;
    r.out = "      Serial Number (system): abc\n";
    fakes_.add("system_profiler", r);
    for (auto& row : relay_commands(fallback_)) rows_.emplace(row.name, std::move(row));
    state_ = make_relay_state(RelaySettings{"wss://relay.test/ws/device"}, *fallback_);
    registry_.add(state_);
  }
  core::CommandResult call(const std::string& name, const json& args = json::object()) {
    return testkit::call_row(rows_, name, args, registry_);
  }
  RelayState snapshot() {
    return state_->with_ignoring_poison([](RelayState& s) { return s; });
  }
  void poison() {
    try {
      (void)state_->with([](RelayState&) -> int { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) {
    }
  }

  testkit::TempHome home_;
  testkit::FakePrograms fakes_;
  std::shared_ptr<FallbackFingerprint> fallback_ = std::make_shared<FallbackFingerprint>();
  std::map<std::string, core::CommandRow> rows_;
  core::StateRegistry registry_;
  std::shared_ptr<SharedRelayState> state_;
};

TEST_F(RelayCommands, StatusRightAfterStart) {
  auto status = call("relay_status");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->dump(), R"({"connected":false,"deviceId":"","enabled":false,"serverUrl":"wss://relay.test/ws/device"})");
  EXPECT_EQ(snapshot().fingerprint, "ef09e0f4895a251d");
  EXPECT_EQ(snapshot().jwt, "");
}

TEST_F(RelayCommands, ConfigureOverwritesOnlyWhatIsGiven) {
  struct Step {
    json args;
    std::string jwt;
    bool enabled;
    std::string device_id;
  };
  const std::vector<Step> steps = {
      {json::object(), "", false, ""},
      {{{"jwt", "J1"}, {"enabled", true}, {"deviceId", "dev-1"}}, "J1", true, "dev-1"},
      {json::object(), "J1", true, "dev-1"},
      {{{"jwt", nullptr}, {"enabled", false}}, "J1", false, "dev-1"},
      {{{"deviceId", nullptr}, {"enabled", nullptr}}, "J1", false, "dev-1"},
      {{{"jwt", ""}, {"enabled", true}}, "", true, "dev-1"},
      {{{"device_id", "snake"}, {"device", "x"}}, "", true, "dev-1"},  // only camelCase keys count
  };
  for (const auto& step : steps) {
    auto r = call("relay_configure", step.args);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Relay configured");
    RelayState s = snapshot();
    EXPECT_EQ(s.jwt, step.jwt) << step.args;
    EXPECT_EQ(s.enabled, step.enabled) << step.args;
    EXPECT_EQ(s.device_id, step.device_id) << step.args;
    EXPECT_EQ(s.fingerprint, "ef09e0f4895a251d");
    EXPECT_EQ(s.server_url, "wss://relay.test/ws/device");
    EXPECT_FALSE(s.connected);
  }
  auto status = call("relay_status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->dump(), R"({"connected":false,"deviceId":"dev-1","enabled":true,"serverUrl":"wss://relay.test/ws/device"})");
}

TEST_F(RelayCommands, WrongTypesAreRefusedBeforeTheBody) {
  auto r = call("relay_configure", {{"enabled", "yes"}, {"jwt", "J"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `enabled` for command `relay_configure`: invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(snapshot().jwt, "");
}

TEST_F(RelayCommands, PoisonedLockFailsBothStateCommands) {
  poison();
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"relay_configure", {{"jwt", "J"}}}, {"relay_status", json::object()}}) {
    auto r = call(name, args);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
  }
  EXPECT_EQ(snapshot().jwt, "");
  // The fingerprint needs no lock.
  auto fp = call("relay_get_fingerprint");
  ASSERT_TRUE(fp);
  EXPECT_EQ(*fp, "ef09e0f4895a251d");
}

TEST_F(RelayCommands, FingerprintIsReadAnewNotFromTheState) {
  testkit::FakeReply r;
  r.out = "Hardware UUID: other\n";
  fakes_.add("system_profiler", r);
  auto fp = call("relay_get_fingerprint");
  ASSERT_TRUE(fp);
  EXPECT_EQ(*fp, fingerprint_of("other"));
  EXPECT_EQ(snapshot().fingerprint, "ef09e0f4895a251d");
}

// Pairing sends what the row answers, connecting what the state holds: on a Mac without a readable
// hardware id both must be the one fallback, however much later the page asks.
TEST_F(RelayCommands, WithoutAHardwareIdTheRowAnswersTheStatesFallback) {
  testkit::FakeReply no_id;
  no_id.out = "Hardware:\n    Model Name: Mac\n";
  fakes_.add("system_profiler", no_id);
  testkit::FakeClock clock(core::SystemTime{} + std::chrono::seconds(1700000000));
  auto fallback = std::make_shared<FallbackFingerprint>(clock);
  auto state = make_relay_state(RelaySettings{}, *fallback);
  std::map<std::string, core::CommandRow> rows;
  for (auto& row : relay_commands(fallback)) rows.emplace(row.name, std::move(row));
  clock.advance(std::chrono::seconds(90));
  auto paired = testkit::call_row(rows, "relay_get_fingerprint", json::object(), registry_);
  ASSERT_TRUE(paired) << paired.error();
  EXPECT_EQ(*paired, "fp-1700000000");
  EXPECT_EQ(state->with_ignoring_poison([](RelayState& s) { return s.fingerprint; }), "fp-1700000000");
}

TEST_F(RelayCommands, StatusNeverShowsTheTokenOrFingerprint) {
  ASSERT_TRUE(call("relay_configure", {{"jwt", "secret-token"}, {"enabled", true}}));
  auto status = call("relay_status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->dump().find("secret-token"), std::string::npos);
  EXPECT_EQ(status->dump().find("ef09e0f4895a251d"), std::string::npos);
  EXPECT_EQ(status->size(), 4u);
}

}  // namespace
}  // namespace quor::relay
