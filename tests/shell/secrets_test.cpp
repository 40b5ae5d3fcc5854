#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/process.hpp"
#include "shell/secrets.hpp"

namespace {

using namespace quor;

// A secret service that cannot be reached.
class DownBackend final : public shell::SecretBackend {
 public:
  int stores = 0;
  core::Result<std::optional<std::string>> lookup(const std::string&) override { return core::fail("no bus"); }
  core::Status store(const std::string&, const std::string&) override {
    ++stores;
    return core::fail("no bus");
  }
  core::Status clear(const std::string&) override { return core::fail("no bus"); }
};

TEST(SecretStore, WithoutServiceKeepsTheValueForTheSessionAndSaysSo) {
  auto backend = std::make_unique<DownBackend>();
  DownBackend* down = backend.get();
  shell::SecretStore store(std::move(backend));

  auto missing = store.get("quor_cloud_api_key");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Secret service unavailable: no bus");

  auto stored = store.set("quor_cloud_api_key", "sk-test");
  ASSERT_FALSE(stored);
  EXPECT_NE(stored.error().find("Secret service unavailable: no bus"), std::string::npos);
  EXPECT_NE(stored.error().find("in memory for this session"), std::string::npos);
  EXPECT_EQ(down->stores, 1);

  auto read = store.get("quor_cloud_api_key");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, std::optional<std::string>("sk-test"));

  EXPECT_FALSE(store.remove("quor_cloud_api_key"));
  EXPECT_FALSE(store.get("quor_cloud_api_key"));  // gone from memory too; the service still cannot answer
}

TEST(SecretStore, NoReachableBusGivesAClearErrorAndTheValueStaysReadable) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quor-test-bus", 1);
  unsetenv("DISPLAY");
  shell::SecretStore store;
  auto stored = store.set("quor_auth_tokens", "tokens");
  ASSERT_FALSE(stored);
  EXPECT_TRUE(stored.error().starts_with("Secret service unavailable: ")) << stored.error();
  auto read = store.get("quor_auth_tokens");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, std::optional<std::string>("tokens"));
}

// Runs inside a private session bus with a real gnome-keyring-daemon (started by the test below).
TEST(SecretsLive, SetGetDeleteAgainstTheKeyring) {
  if (!std::getenv("QUOR_KEYRING_SESSION")) GTEST_SKIP() << "runs inside SecretStore.RealKeyringInPrivateSession";
  shell::SecretStore store;
  ASSERT_EQ(*store.get("quor_live_key"), std::nullopt);
  auto stored = store.set("quor_live_key", "s3cret value ✓");
  ASSERT_TRUE(stored) << stored.error();
  // A second store with a fresh memory reads it from the keyring, not from the session.
  shell::SecretStore other;
  auto read = other.get("quor_live_key");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, std::optional<std::string>("s3cret value ✓"));
  ASSERT_TRUE(store.set("quor_live_key", "second"));
  EXPECT_EQ(*other.get("quor_live_key"), std::optional<std::string>("second"));
  ASSERT_TRUE(other.remove("quor_live_key"));
  EXPECT_EQ(*store.get("quor_live_key"), std::nullopt);
}

TEST(SecretStore, RealKeyringInPrivateSession) {
  if (!core::program_on_path("dbus-run-session") || !core::program_on_path("gnome-keyring-daemon")) {
    GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon missing (scripts/setup installs them)";
  }
  std::string script =
      "printf 'quor-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 90; "
      // The daemon forks before it owns the service name; a request sent earlier would start a
      // second, locked keyring through bus activation.
      "i=0; until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
      "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do "
      "i=$((i+1)); [ $i -gt 100 ] && exit 91; sleep 0.1; done; "
      "QUOR_KEYRING_SESSION=1 exec \"$0\" --gtest_filter=SecretsLive.*";
  char home[] = "/tmp/quor-keyring-XXXXXX";
  ASSERT_NE(mkdtemp(home), nullptr);
  core::ProcessOptions options;
  options.argv = {"dbus-run-session", "--", "sh", "-c", script, std::filesystem::read_symlink("/proc/self/exe").string()};
  options.timeout = std::chrono::seconds(60);
  // The keyring files live under this HOME only.
  options.env["HOME"] = home;
  options.env["XDG_DATA_HOME"] = std::string(home) + "/data";
  options.env["XDG_RUNTIME_DIR"] = home;
  auto out = core::run_process(options);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->exit_code, 0) << out->stdout_raw << out->stderr_raw;
  EXPECT_NE(out->stdout_raw.find("[  PASSED  ] 1 test"), std::string::npos) << out->stdout_raw;
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

}  // namespace
