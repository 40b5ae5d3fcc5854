#include "main/system_info.hpp"

#include "main/commands.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "testkit.hpp"

namespace quor::app {
namespace {

using testkit::FakeReply;

class SystemInfoTest : public ::testing::Test {
 protected:
  testkit::TempHome home;
  testkit::FakePrograms fakes;

  void SetUp() override { fakes.only_fakes(); }

  void sysctl(const std::string& memsize, const std::string& brand) {
    fakes.add_rule("sysctl", "^-n hw\\.memsize$", FakeReply{memsize, "", 0});
    fakes.add_rule("sysctl", "^-n machdep\\.cpu\\.brand_string$", FakeReply{brand, "", 0});
    fakes.add("sysctl", FakeReply{"", "sysctl: unknown oid\n", 1});
  }
  void curl(const std::string& port, const FakeReply& reply) {
    fakes.add_rule("curl", "localhost:" + port + "/", reply);
  }
};

TEST_F(SystemInfoTest, AnswersTheEightKeysInAscendingOrderFromTheProbes) {
  sysctl("17179869184\n", "Apple M2 Pro\n");
  fakes.add("curl", FakeReply{"000", "", 7});
  curl("11434", FakeReply{"200", "", 0});
  curl("11435", FakeReply{"404", "", 0});
  curl("11436", FakeReply{"200\n", "", 0});

  auto info = get_system_info();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->dump(),
            "{\"arch\":\"aarch64\",\"chip\":\"Apple M2 Pro\",\"chipGen\":\"M2\",\"metalStrict\":false,"
            "\"ollamaPorts\":[11434,11436],\"platform\":\"macos\",\"quorVersion\":\"0.5.1\",\"ramGB\":16}");

  auto sysctl_calls = fakes.calls("sysctl");
  ASSERT_EQ(sysctl_calls.size(), 2u);
  EXPECT_EQ(sysctl_calls[0].argv, (std::vector<std::string>{"-n", "hw.memsize"}));
  EXPECT_EQ(sysctl_calls[1].argv, (std::vector<std::string>{"-n", "machdep.cpu.brand_string"}));
  auto curl_calls = fakes.calls("curl");
  ASSERT_EQ(curl_calls.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(curl_calls[i].argv,
              (std::vector<std::string>{"-s", "-o", "/dev/null", "-w", "%{http_code}",
                                        "http://localhost:" + std::to_string(11434 + i) + "/api/tags"}));
  }
}

// The servers probed are the ones of the settings record the table was built with.
TEST_F(SystemInfoTest, ProbesTheServersOfTheInjectedRecord) {
  sysctl("17179869184", "Apple M2");
  fakes.add("curl", FakeReply{"000", "", 7});
  fakes.add_rule("curl", "127\\.0\\.0\\.1:21001/", FakeReply{"200", "", 0});
  core::InferenceServer server;
  server.host = "127.0.0.1";
  server.main_port = 21000;
  server.large_worker_port = 21001;
  server.small_worker_port = 21002;

  AppSettings settings;
  settings.inference.server = server;
  auto rows = main_commands(settings);
  auto info = testkit::call_row(rows, "get_system_info", json::object());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ((*info)["ollamaPorts"], json::array({21001}));
  auto curl_calls = fakes.calls("curl");
  ASSERT_EQ(curl_calls.size(), 3u);
  EXPECT_EQ(curl_calls[0].argv.back(), "http://127.0.0.1:21000/api/tags");
  EXPECT_EQ(curl_calls[2].argv.back(), "http://127.0.0.1:21002/api/tags");
}

TEST_F(SystemInfoTest, TheCommandRowIsSynchronousReadsNoPayloadAndAnswersTheSameObject) {
  sysctl("25769803776", "Apple M5 Pro");
  fakes.add("curl", FakeReply{"000", "", 7});
  curl("11435", FakeReply{"200", "", 0});

  const core::CommandRow* row = nullptr;
  auto rows = main_commands();
  for (const auto& r : rows)
    if (r.name == "get_system_info") row = &r;
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->mode, core::Mode::Sync);
  EXPECT_TRUE(row->params.empty());

  core::StateRegistry states;
  auto answer = testkit::call_row(*row, {{"extra", 1}, {"ramGB", "nope"}}, states);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["ramGB"], 24);
  EXPECT_EQ((*answer)["chipGen"], "M5");
  EXPECT_EQ((*answer)["metalStrict"], true);
  EXPECT_EQ((*answer)["ollamaPorts"], json::array({11435}));
  EXPECT_EQ(answer->size(), 8u);
}

TEST_F(SystemInfoTest, WithoutAnyProgramEveryFieldFallsBack) {
  auto info = get_system_info();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->dump(),
            "{\"arch\":\"aarch64\",\"chip\":\"\",\"chipGen\":\"\",\"metalStrict\":false,\"ollamaPorts\":[],"
            "\"platform\":\"macos\",\"quorVersion\":\"0.5.1\",\"ramGB\":0}");
}

TEST_F(SystemInfoTest, FailingOrUnexpectedOutputFallsBackPerField) {
  fakes.add_rule("sysctl", "hw\\.memsize", FakeReply{"sixteen gigabytes\n", "", 0});
  fakes.add_rule("sysctl", "brand_string", FakeReply{"Apple M9 Max\n", "sysctl: failed\n", 1});
  fakes.add("curl", FakeReply{"", "", 7});
  curl("11434", FakeReply{"200 OK", "", 0});
  curl("11436", FakeReply{"500", "", 0});

  auto info = system_info();
  EXPECT_EQ(info["ramGB"], 0);
  EXPECT_EQ(info["chip"], "");  // a probe that ended with an error gives no brand string
  EXPECT_EQ(info["chipGen"], "");
  EXPECT_EQ(info["metalStrict"], false);
  EXPECT_EQ(info["ollamaPorts"], json::array());
}

TEST_F(SystemInfoTest, AStalledProbeIsCutOffAndCountsAsUnreachable) {
  sysctl("8589934591", "Apple M1");
  fakes.add("curl", FakeReply{"200", "", 0});
  curl("11435", FakeReply{"200", "", 0, 30});

  auto started = std::chrono::steady_clock::now();
  auto info = system_info();
  auto took = std::chrono::steady_clock::now() - started;

  // Under the stalled probe's 30 s, so its time-out cut it; the rest is margin for a busy machine.
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_EQ(info["ollamaPorts"], json::array({11434, 11436}));
  EXPECT_EQ(info["ramGB"], 7);
  EXPECT_EQ(info["chipGen"], "M1");
}

TEST(SystemInfoParts, ChipGeneration) {
  struct Case {
    std::string chip;
    std::string gen;
    bool strict;
  };
  const Case cases[] = {
      {"Apple M1", "M1", false},          {"Apple M5 Pro", "M5", true},   {"Apple M8", "M8", true},
      {"Apple M9", "M9", false},          {"Apple M3Pro", "M3Pro", false}, {"Apple M4 Max", "M4", false},
      {"Apple M10", "M10", false},        {"Apple M7", "M7", true},       {"Apple M6 Ultra", "M6", true},
      {"Intel(R) Core(TM) i9", "", false}, {"", "", false},                {"Apple M", "", false},
      {"Apple Mx M2", "M2", false},       {"Apple\u00a0M5", "M5", true},  {"Apple\u3000\tM6", "M6", true},
      {"Apple m5", "", false},            {"AppleM5", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chip_generation(c.chip), c.gen) << c.chip;
    EXPECT_EQ(metal_strict(chip_generation(c.chip)), c.strict) << c.chip;
  }
}

TEST(SystemInfoParts, MemorySize) {
  struct Case {
    std::string out;
    std::uint64_t gb;
  };
  const Case cases[] = {
      {"17179869184", 16},       {"25769803776\n", 24},      {"8589934591", 7},
      {"+17179869184", 16},      {" \t17179869184 \n", 16},  {"1073741823", 0},
      {"", 0},                   {"+", 0},                   {"++17179869184", 0},
      {"-17179869184", 0},       {"17179869184 bytes", 0},   {"1.5e10", 0},
      {"18446744073709551615", 17179869183ull},              {"18446744073709551616", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ram_gb_from_memsize(c.out), c.gb) << c.out;
}

}  // namespace
}  // namespace quor::app
