// What the set-up hook does for the relay, through the real program.
#include <gtest/gtest.h>

#include <sstream>

#include "core/json.hpp"
#include "core/process.hpp"
#include "main/headless_child.hpp"
#include "testkit.hpp"

namespace quor::relay {
namespace {

TEST(RelaySetUp, StartsIdleWithTheHardwareFingerprint) {
  testkit::TempHome home;
  testkit::FakePrograms fakes;
  testkit::FakeReply profile;
  profile.out = "Hardware:\n    Hardware Overview:\n      Serial Number (system): abc\n";
  fakes.add("system_profiler", profile);

  core::ProcessOptions options;
  options.argv = {testkit::hey_quor_program(), "--headless"};
  options.stdin_data =
      "{\"id\":1,\"cmd\":\"relay_status\"}\n"
      "{\"id\":2,\"cmd\":\"relay_get_fingerprint\"}\n";
  options.timeout = std::chrono::seconds(60);
  auto out = core::run_process(options);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->exit_code, 0);

  std::map<long, json> answers;
  std::istringstream lines(out->stdout_raw);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.front() != '{') continue;
    json j = json::parse(line);
    answers[j["id"].get<long>()] = j;
  }
  ASSERT_EQ(answers.size(), 2u) << out->stdout_raw << out->stderr_raw;
  EXPECT_EQ(answers[1].dump(),
            R"({"id":1,"ok":{"connected":false,"deviceId":"","enabled":false,"serverUrl":"wss://relay.heyquor.app/ws/device"}})");
  EXPECT_EQ(answers[2].dump(), R"({"id":2,"ok":"ef09e0f4895a251d"})");
  // Switched off: the loop never tries to connect.
  EXPECT_EQ(out->stdout_raw.find("Connecting to server"), std::string::npos) << out->stdout_raw;
  EXPECT_EQ(out->stderr_raw.find("Quor Relay"), std::string::npos) << out->stderr_raw;
}

}  // namespace
}  // namespace quor::relay
