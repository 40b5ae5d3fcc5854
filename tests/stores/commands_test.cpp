#include "stores/commands.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/state_registry.hpp"
#include "store_fixture.hpp"

namespace quor::stores {
namespace {

namespace fs = std::filesystem;

using core::ParamType;
using testing::StoreTest;

class StoresCommands : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    for (auto& row : stores_commands()) rows_.emplace(row.name, std::move(row));
    bind_stores(registry_);
  }
  core::CommandResult call(const std::string& name, const json& args = json::object()) {
    return testkit::call_row(rows_, name, args, registry_);
  }
  std::map<std::string, core::CommandRow> rows_;
  core::StateRegistry registry_;
};

TEST_F(StoresCommands, RowsDeclareTheirParametersInOrder) {
  struct P {
    std::string key;
    ParamType type;
    bool optional;
  };
  const std::map<std::string, std::vector<P>> expected = {
      {"memory_init", {}},
      {"memory_read", {{"category", ParamType::Text, true}}},
      {"memory_save", {{"category", ParamType::Text, false}, {"content", ParamType::Text, false}}},
      {"memory_forget", {{"category", ParamType::Text, false}, {"content", ParamType::Text, false}}},
      {"memory_get_stats", {}},
      {"memory_get_accuracy", {}},
      {"memory_get_timeline", {{"days", ParamType::I64, true}}},
      {"memory_get_learnings", {{"limit", ParamType::I64, true}}},
      {"read_daily_memory", {{"date", ParamType::Text, true}}},
      {"append_daily_memory", {{"entry", ParamType::Text, false}}},
      {"conversations_init", {}},
      {"conversations_list", {}},
      {"conversations_get", {{"id", ParamType::Text, false}}},
      {"conversations_save",
       {{"id", ParamType::Text, false},
        {"title", ParamType::Text, false},
        {"messages", ParamType::Text, false},
        {"createdAt", ParamType::Text, false}}},
      {"conversations_delete", {{"id", ParamType::Text, false}}},
  };
  // The five training-log rows share the table; their own test checks them.
  ASSERT_EQ(rows_.size(), expected.size() + 5);
  for (const auto& [name, params] : expected) {
    ASSERT_TRUE(rows_.count(name)) << name;
    const auto& row = rows_.at(name);
    EXPECT_EQ(row.mode, core::Mode::Sync) << name;
    // The store a row works on is injected, not read from the arguments.
    std::vector<core::Param> args;
    for (const auto& p : row.params)
      if (!p.injected()) args.push_back(p);
    ASSERT_EQ(args.size(), params.size()) << name;
    for (std::size_t i = 0; i < params.size(); ++i) {
      EXPECT_EQ(args[i].key(), params[i].key) << name;
      EXPECT_EQ(args[i].type, params[i].type) << name;
      EXPECT_EQ(args[i].optional, params[i].optional) << name;
    }
  }
}

TEST_F(StoresCommands, BodiesReadTheirArgumentsAndAnswerJson) {
  EXPECT_EQ(call("memory_init").value(), "Memory database initialized");
  EXPECT_EQ(call("memory_save", {{"category", "c"}, {"content", "x"}}).value(), "saved");
  EXPECT_EQ(call("memory_save", {{"category", "c"}, {"content", "x"}}).value(), "already_exists");
  EXPECT_EQ(call("memory_forget", {{"category", "c"}, {"content", "y"}}).value(), "not_found");
  EXPECT_EQ(call("memory_read", {{"category", nullptr}}).value().dump(), R"({"c":["x"]})");
  EXPECT_EQ(call("memory_get_learnings", {{"limit", 0}}).value(), json::array());
  EXPECT_EQ(call("memory_get_learnings", {{"limit", -1}}).value().size(), 3u);
  EXPECT_EQ(call("memory_get_learnings").value().size(), 3u);
  EXPECT_EQ(call("memory_get_accuracy").value().dump(), "1.0");
  EXPECT_EQ(call("memory_get_stats").value()["memoryCount"], 1);
  EXPECT_EQ(call("memory_get_timeline", {{"days", 7}}).value().size(), 1u);

  auto logged = call("append_daily_memory", {{"entry", "  hello \n"}}).value().get<std::string>();
  EXPECT_EQ(logged.rfind("Logged to ", 0), 0u);
  EXPECT_EQ(call("read_daily_memory", {{"date", "../x"}}).value(), "");
  EXPECT_NE(call("read_daily_memory").value().get<std::string>().find("] hello\n"), std::string::npos);

  EXPECT_EQ(call("conversations_init").value(), "Conversations database initialized");
  EXPECT_EQ(call("conversations_save", {{"id", "a"}, {"title", "T"}, {"messages", "[]"}, {"createdAt", "now"}}).value(),
            "saved");
  EXPECT_EQ(call("conversations_get", {{"id", "a"}}).value()["createdAt"], "now");
  EXPECT_EQ(call("conversations_list").value().size(), 1u);
  EXPECT_EQ(call("conversations_get", {{"id", "b"}}).error(), "Conversation not found: Query returned no rows");
  EXPECT_EQ(call("conversations_delete", {{"id", "a"}}).value(), "deleted");
  EXPECT_EQ(call("conversations_delete", {{"id", "a"}}).value(), "not_found");
}

}  // namespace
}  // namespace quor::stores
