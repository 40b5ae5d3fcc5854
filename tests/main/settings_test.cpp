#include "main/settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "main/command_table.hpp"
#include "testkit.hpp"

namespace quor::app {
namespace {

using testkit::FakeReply;

// Sets the variable for one test and puts the earlier value back.
class InferencePortsVariable {
 public:
  explicit InferencePortsVariable(const std::optional<std::string>& value) {
    if (const char* old = std::getenv(kInferencePortsVariable)) old_ = old;
    if (value)
      ::setenv(kInferencePortsVariable, value->c_str(), 1);
    else
      ::unsetenv(kInferencePortsVariable);
  }
  ~InferencePortsVariable() {
    if (old_)
      ::setenv(kInferencePortsVariable, old_->c_str(), 1);
    else
      ::unsetenv(kInferencePortsVariable);
  }

 private:
  std::optional<std::string> old_;
};

TEST(InferencePorts, AcceptsThreeDistinctPorts) {
  const std::vector<std::tuple<std::string, std::uint16_t, std::uint16_t, std::uint16_t>> cases = {
      {"40001,40002,40003", 40001, 40002, 40003},
      {" 1 , 65535,2 ", 1, 65535, 2},
      {"11434,11435,11436", 11434, 11435, 11436},
  };
  for (const auto& [text, main, large, small] : cases) {
    auto server = inference_server_from_ports(text);
    ASSERT_TRUE(server) << text << ": " << server.error();
    EXPECT_EQ(server->host, "localhost") << text;
    EXPECT_EQ(server->main_port, main) << text;
    EXPECT_EQ(server->large_worker_port, large) << text;
    EXPECT_EQ(server->small_worker_port, small) << text;
  }
}

TEST(InferencePorts, RefusesAnythingElse) {
  for (const std::string text : {"", "40001", "40001,40002", "40001,40002,40003,40004", "40001,,40003", "0,40002,40003",
                                 "65536,40002,40003", "-1,40002,40003", "40001,40002,4x", "40001,40002,40003,",
                                 "4000 1,40002,40003", "40001,40001,40003", "40001,40002,40001", "40001,40002,40002",
                                 "99999999999999999999,1,2", "http://localhost:40001,40002,40003"}) {
    auto server = inference_server_from_ports(text);
    EXPECT_FALSE(server) << '"' << text << "\" was taken as " << server->main_port;
  }
}

TEST(InferencePorts, TheEnvironmentMovesTheServersAndAnInvalidValueKeepsTheFixedPorts) {
  const std::vector<std::tuple<std::optional<std::string>, std::uint16_t, std::uint16_t, std::uint16_t>> cases = {
      {std::nullopt, 11434, 11435, 11436},
      {"40001,40002,40003", 40001, 40002, 40003},
      {"40001", 11434, 11435, 11436},
      {"", 11434, 11435, 11436},
  };
  for (const auto& [value, main, large, small] : cases) {
    InferencePortsVariable variable(value);
    const auto server = settings_from_environment().inference.server;
    const std::string shown = value.value_or("(unset)");
    EXPECT_EQ(server.host, "localhost") << shown;
    EXPECT_EQ(server.main_port, main) << shown;
    EXPECT_EQ(server.large_worker_port, large) << shown;
    EXPECT_EQ(server.small_worker_port, small) << shown;
  }
}

TEST(McpLimit, TheEnvironmentSetsWholeSecondsAndAnythingElseKeepsFifteen) {
  struct Case {
    std::optional<std::string> value;
    std::chrono::milliseconds limit;
  };
  using std::chrono::seconds;
  const Case cases[] = {
      {std::nullopt, seconds(15)}, {"90", seconds(90)}, {" 1 ", seconds(1)}, {"3600", seconds(3600)},
      {"0", seconds(15)},          {"3601", seconds(15)}, {"1.5", seconds(15)}, {"-5", seconds(15)},
      {"", seconds(15)},           {"60s", seconds(15)},
  };
  const char* old = std::getenv(kMcpTimeoutVariable);
  const std::optional<std::string> kept = old ? std::optional<std::string>(old) : std::nullopt;
  for (const auto& c : cases) {
    if (c.value)
      ::setenv(kMcpTimeoutVariable, c.value->c_str(), 1);
    else
      ::unsetenv(kMcpTimeoutVariable);
    EXPECT_EQ(settings_from_environment().mcp_exchange_limit, c.limit) << c.value.value_or("(unset)");
  }
  if (kept)
    ::setenv(kMcpTimeoutVariable, kept->c_str(), 1);
  else
    ::unsetenv(kMcpTimeoutVariable);
}

// The data folder is derived once, from the home read at start, and the inference settings carry
// the same one (their flag files live there).
TEST(AppSettings, TheDataFolderIsTheHomesQuorFolder) {
  testkit::TempHome home;
  const AppSettings settings = settings_from_environment();
  EXPECT_EQ(settings.home, home.path());
  EXPECT_EQ(settings.data_dir, home.path() / ".quor");
  EXPECT_EQ(settings.inference.data_dir, settings.data_dir);
}

// The moved address reaches what the command rows run: the system facts probe the three moved
// servers and never the fixed ones.
TEST(InferencePorts, TheCommandTableProbesTheMovedServers) {
  testkit::TempHome home;
  testkit::FakePrograms fakes;
  fakes.only_fakes();
  fakes.add("sysctl", FakeReply{"", "", 1});
  fakes.add_rule("curl", "localhost:40001/", FakeReply{"200", "", 0});
  fakes.add("curl", FakeReply{"000", "", 7});
  InferencePortsVariable variable(std::string("40001,40002,40003"));

  auto info = testkit::call_row(command_table(settings_from_environment()), "get_system_info", json::object());
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ((*info)["ollamaPorts"], json::array({40001}));
  std::vector<std::string> probed;
  for (const auto& call : fakes.calls("curl")) probed.push_back(call.argv.back());
  EXPECT_EQ(probed, (std::vector<std::string>{"http://localhost:40001/api/tags", "http://localhost:40002/api/tags",
                                              "http://localhost:40003/api/tags"}));
}

}  // namespace
}  // namespace quor::app
