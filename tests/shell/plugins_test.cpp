#include <gtest/gtest.h>

#include <map>

#include "shell/plugins.hpp"
#include "testkit.hpp"

namespace {

using namespace quor;
using shell::Answer;
using shell::Call;

class MemoryBackend final : public shell::SecretBackend {
 public:
  std::map<std::string, std::string> values;
  core::Result<std::optional<std::string>> lookup(const std::string& key) override {
    auto it = values.find(key);
    return it == values.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
  }
  core::Status store(const std::string& key, const std::string& value) override {
    values[key] = value;
    return {};
  }
  core::Status clear(const std::string& key) override {
    values.erase(key);
    return {};
  }
};

class RecordingApp final : public core::AppHandle, public core::EventSink {
 public:
  std::vector<int> exits;
  int restarts = 0;
  std::vector<std::pair<std::string, json>> emitted;
  void exit(int code) override { exits.push_back(code); }
  void restart() override { ++restarts; }
  core::EventSink& events() override { return *this; }
  void emit(std::string_view event, const json& payload) override { emitted.emplace_back(std::string(event), payload); }
};

class PluginsTest : public ::testing::Test {
 protected:
  PluginsTest() {
    auto backend = std::make_unique<MemoryBackend>();
    backend_ = backend.get();
    secrets_ = std::make_unique<shell::SecretStore>(std::move(backend));
    shell::StandardPlugins deps;
    deps.app = &app_;
    deps.secrets = secrets_.get();
    deps.run_blocking = [](std::function<void()> work) { work(); };
    shell::add_standard_plugins(router_, deps);
  }

  // Routes one call and answers what it was answered with (exactly once).
  Answer call(const std::string& name, shell::Payload payload = json::object()) {
    std::vector<Answer> answers;
    Call c;
    c.name = name;
    c.payload = std::move(payload);
    c.reply = [&answers](Answer a) { answers.push_back(std::move(a)); };
    EXPECT_TRUE(router_.route(c)) << name;
    EXPECT_EQ(answers.size(), 1u) << name;
    return answers.empty() ? Answer(core::fail("no answer")) : answers[0];
  }

  testkit::FakePrograms fakes_;
  RecordingApp app_;
  MemoryBackend* backend_ = nullptr;
  std::unique_ptr<shell::SecretStore> secrets_;
  shell::PluginRouter router_;
};

TEST_F(PluginsTest, OnlyPluginNamesAreRouted) {
  Call c;
  c.name = "get_system_info";
  c.reply = [](Answer) { ADD_FAILURE() << "a command was answered by the plug-in router"; };
  EXPECT_FALSE(router_.route(c));
  c.name = "plugin";
  EXPECT_FALSE(router_.route(c));
}

TEST_F(PluginsTest, UnknownUngrantedAndRawCallsAreRefused) {
  EXPECT_EQ(call("plugin:fs|read").error(), "plugin fs|read not found");
  bool ran = false;
  router_.add("fs|read", [&ran](const json&, auto reply) {
    ran = true;
    reply(json(nullptr));
  });
  EXPECT_EQ(call("plugin:fs|read").error(), "plugin fs|read not allowed");
  EXPECT_FALSE(ran);
  EXPECT_EQ(call("plugin:shell|open", shell::RawBytes{"x"}).error(), "plugin shell|open takes JSON arguments");
}

TEST_F(PluginsTest, ShellOpenPassesTheAddressAsOneArgument) {
  fakes_.add("xdg-open");
  ASSERT_TRUE(call("plugin:shell|open", json{{"path", "https://example.invalid/a b;$(x)"}}));
  auto calls = fakes_.calls("xdg-open");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, std::vector<std::string>{"https://example.invalid/a b;$(x)"});
}

TEST_F(PluginsTest, ShellOpenRefusesAddressesThatAreNotWebMailOrPhone) {
  fakes_.add("xdg-open");
  for (const char* address : {"file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)", "quor://localhost/", "app://localhost/",
                              "-h", "https://x\n--help", "HTTPS:"}) {
    auto answer = call("plugin:shell|open", json{{"path", address}});
    EXPECT_FALSE(answer) << address;
  }
  EXPECT_TRUE(fakes_.calls("xdg-open").empty());
  EXPECT_TRUE(call("plugin:shell|open", json{{"path", "MAILTO:someone@example.invalid"}}));
  EXPECT_FALSE(call("plugin:shell|open", json::object()));
}

TEST_F(PluginsTest, ShellOpenReportsAFailingOpener) {
  fakes_.add("xdg-open", {"", "no handler for this address\n", 4});
  auto answer = call("plugin:shell|open", json{{"path", "https://example.invalid/"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Failed to open https://example.invalid/: no handler for this address");
}

TEST_F(PluginsTest, ProcessExitAndRestartReachTheApplication) {
  EXPECT_TRUE(call("plugin:process|exit", json{{"code", 3}}));
  EXPECT_TRUE(call("plugin:process|exit"));
  EXPECT_EQ(app_.exits, (std::vector<int>{3, 0}));
  EXPECT_FALSE(call("plugin:process|exit", json{{"code", "3"}}));
  EXPECT_TRUE(call("plugin:process|restart"));
  EXPECT_EQ(app_.restarts, 1);
}

TEST_F(PluginsTest, EventRoutes) {
  EXPECT_EQ(*call("plugin:event|listen", json{{"event", "update-available"}}), json(nullptr));
  EXPECT_EQ(*call("plugin:event|unlisten", json{{"event", "update-available"}}), json(nullptr));
  EXPECT_TRUE(call("plugin:event|emit", json{{"event", "x://y"}, {"payload", {{"a", 1}}}}));
  ASSERT_EQ(app_.emitted.size(), 1u);
  EXPECT_EQ(app_.emitted[0].first, "x://y");
  EXPECT_EQ(app_.emitted[0].second, json({{"a", 1}}));
}

TEST_F(PluginsTest, SecretsSetGetDelete) {
  EXPECT_EQ(*call("plugin:secrets|get", json{{"key", "quor_auth_tokens"}}), json(nullptr));
  EXPECT_TRUE(call("plugin:secrets|set", json{{"key", "quor_auth_tokens"}, {"value", "{\"accessToken\":\"a\"}"}}));
  EXPECT_EQ(backend_->values.at("quor_auth_tokens"), "{\"accessToken\":\"a\"}");
  EXPECT_EQ(*call("plugin:secrets|get", json{{"key", "quor_auth_tokens"}}), json("{\"accessToken\":\"a\"}"));
  EXPECT_TRUE(call("plugin:secrets|delete", json{{"key", "quor_auth_tokens"}}));
  EXPECT_EQ(*call("plugin:secrets|get", json{{"key", "quor_auth_tokens"}}), json(nullptr));
  EXPECT_FALSE(call("plugin:secrets|set", json{{"key", "k"}}));
}

}  // namespace
