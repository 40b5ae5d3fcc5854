// Every registered row must carry exactly the signature the page and the relay rely on.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "command_table_json.hpp"
#include "core/json_read.hpp"
#include "autonomous/autonomous.hpp"
#include "background/runner.hpp"
#include "core/home.hpp"
#include "core/runtime.hpp"
#include "imessage_monitor/monitor.hpp"
#include "mcp/client.hpp"
#include "observer/observer.hpp"
#include "observer/store.hpp"
#include "orchestrator/orchestrator.hpp"
#include "main/command_table.hpp"
#include "relay/state.hpp"
#include "stores/conversations.hpp"
#include "stores/day_notes.hpp"
#include "stores/memory_store.hpp"
#include "stores/training_log.hpp"
#include "support/testkit.hpp"

namespace quor::app {
namespace {

// The printed table the page is checked and typed against (ui/src/lib/commands.table.json) is the
// one golden copy of every row's mode and keys: each row is in it as registered, with a body, and it
// holds no command the rows lack.
TEST(CommandTable, EveryRowMatchesThePrintedTable) {
  std::ifstream file(QUOR_COMMAND_TABLE_JSON, std::ios::binary);
  ASSERT_TRUE(file) << "cannot read " << QUOR_COMMAND_TABLE_JSON;
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  ASSERT_TRUE(core::json_depth_within(text));
  const auto printed = ordered_json::parse(text, nullptr, false);
  ASSERT_TRUE(printed.is_object());
  std::set<std::string> seen;
  for (const auto& row : command_table()) {
    EXPECT_TRUE(seen.insert(row.name).second) << "registered twice: " << row.name;
    ASSERT_TRUE(printed.contains(row.name)) << "not in the printed table: " << row.name;
    const auto& expected = printed[row.name];
    EXPECT_EQ(row.mode == core::Mode::Sync ? "sync" : "async", expected["mode"].get<std::string>()) << row.name;
    std::vector<const core::Param*> keys;
    for (const auto& p : row.params)
      if (!p.injected()) keys.push_back(&p);
    ASSERT_EQ(keys.size(), expected["params"].size()) << row.name;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const auto& want = expected["params"][i];
      EXPECT_EQ(keys[i]->key(), want["key"].get<std::string>()) << row.name << " #" << i;
      EXPECT_EQ(testdata::param_type_name(*keys[i]), want["type"].get<std::string>()) << row.name << " #" << i;
      EXPECT_EQ(keys[i]->optional, want["optional"].get<bool>()) << row.name << " #" << i;
    }
    EXPECT_TRUE(static_cast<bool>(row.body)) << row.name;
  }
  EXPECT_EQ(seen.size(), printed.size());
}

// The start-up check of the real table: it holds once the set-up hook's states are there, and
// names each row that would be refused without them.
TEST(CommandTable, StartUpCheckNamesRowsWhoseStateIsMissing) {
  const auto table = command_table();
  core::StateRegistry none;
  auto faults = core::check_table(table, none);
  EXPECT_EQ(faults.size(), 61u);
  std::size_t runner_faults = 0, orchestrator_faults = 0, mcp_faults = 0, relay_faults = 0, observer_faults = 0,
              monitor_faults = 0, memory_faults = 0, conversation_faults = 0, queue_faults = 0,
              observation_faults = 0, notes_faults = 0, training_faults = 0;
  for (const auto& fault : faults) {
    if (fault.find("needs state `TaskRunner`") != std::string::npos) ++runner_faults;
    else if (fault.find("needs state `Orchestrator`") != std::string::npos) ++orchestrator_faults;
    else if (fault.find("needs state `McpState`") != std::string::npos) ++mcp_faults;
    else if (fault.find("needs state `RelayState`") != std::string::npos) ++relay_faults;
    else if (fault.find("needs state `ObserverState`") != std::string::npos) ++observer_faults;
    else if (fault.find("needs state `ImessageMonitorState`") != std::string::npos) ++monitor_faults;
    else if (fault.find("needs state `MemoryStore`") != std::string::npos) ++memory_faults;
    else if (fault.find("needs state `ConversationStore`") != std::string::npos) ++conversation_faults;
    else if (fault.find("needs state `TaskQueue`") != std::string::npos) ++queue_faults;
    else if (fault.find("needs state `ObserverStore`") != std::string::npos) ++observation_faults;
    else if (fault.find("needs state `DayNotes`") != std::string::npos) ++notes_faults;
    else if (fault.find("needs state `TrainingData`") != std::string::npos) ++training_faults;
    else ADD_FAILURE() << fault;
  }
  EXPECT_EQ(runner_faults, 7u);
  EXPECT_EQ(orchestrator_faults, 2u);
  EXPECT_EQ(mcp_faults, 5u);
  EXPECT_EQ(relay_faults, 2u);
  EXPECT_EQ(observer_faults, 4u);
  EXPECT_EQ(monitor_faults, 8u);
  EXPECT_EQ(memory_faults, 10u);
  EXPECT_EQ(conversation_faults, 5u);
  EXPECT_EQ(queue_faults, 8u);
  EXPECT_EQ(observation_faults, 3u);
  EXPECT_EQ(notes_faults, 2u);
  EXPECT_EQ(training_faults, 5u);

  core::Runtime runtime(1, 1);
  core::StateRegistry states;
  states.add(std::make_shared<background::TaskRunner>());
  states.add(std::make_shared<orchestrator::Orchestrator>(runtime, core::InferenceServer{}, std::filesystem::path()));
  states.add(mcp::new_state());
  states.add(std::make_shared<relay::SharedRelayState>());
  states.add(std::make_shared<observer::Observer>());
  states.add(std::make_shared<imessage_monitor::ImessageMonitor>());
  const testkit::TempDir home;
  const auto data_dir = core::data_dir_in(home.path());
  states.add(std::make_shared<stores::MemoryStore>(data_dir));
  states.add(std::make_shared<stores::ConversationStore>(data_dir));
  states.add(std::make_shared<autonomous::TaskQueue>(data_dir));
  states.add(std::make_shared<observer::Store>(data_dir));
  states.add(std::make_shared<stores::DayNotes>(data_dir));
  states.add(std::make_shared<stores::TrainingData>(home.path(), data_dir));
  EXPECT_TRUE(core::check_table(table, states).empty());
}

}  // namespace
}  // namespace quor::app
