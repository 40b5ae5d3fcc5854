#pragma once
// Self-update: a release manifest names the newest version with, per platform, the address of a
// gzip tar of the application bundle and its minisign signature. The archive is verified
// against the configured public key before it is opened, then unpacked beside the installed
// bundle and swapped in.
#include <chrono>
#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/event.hpp"
#include "core/expected.hpp"
#include "core/shell_handles.hpp"

namespace quor::core {
class Runtime;
}

namespace quor::updater {

struct UpdaterSettings {
  std::string endpoint;         // address of the manifest
  std::string pubkey;           // Base64 minisign public-key file
  std::string current_version;  // the running version
  std::string platform = "darwin-aarch64";  // the manifest's platform entry for this machine
  std::filesystem::path install_path;       // the installed application bundle
  std::chrono::milliseconds manifest_timeout{30000};
  std::chrono::milliseconds download_timeout{std::chrono::minutes(15)};
  std::chrono::milliseconds check_delay{10000};  // after the set-up hook
};

// Endpoint, key and version from the application context; the bundle in /Applications.
UpdaterSettings default_updater_settings();

struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::string pre;  // pre-release identifiers, without the "-"
};
std::optional<SemVer> parse_semver(std::string_view text);  // a leading "v" is accepted
// Semantic-version precedence (build metadata ignored).
std::strong_ordering compare(const SemVer& a, const SemVer& b);

struct Update {
  std::string version;  // as the manifest gives it
  std::string url;
  std::string signature;
  std::string notes;
  std::string pub_date;
};

// "Obtain the updater": fails when the build set no endpoint or key, or the key is unreadable.
core::Status validate_settings(const UpdaterSettings& settings);
// Nothing when the manifest's version is not greater than the running one.
core::Result<std::optional<Update>> check_for_update(const UpdaterSettings& settings);
// Downloads, verifies, unpacks and swaps in the new bundle; the installed one is untouched
// unless every earlier step succeeded, and restored if the swap fails.
core::Status download_and_install(const UpdaterSettings& settings, const Update& update);

// Offers a newer version to the page: its payload is the version text as the manifest gives it.
inline constexpr core::Event<std::string> kUpdateAvailableEvent{"update-available"};

// The start-up check's body: waits, checks once, prints the outcome and emits
// kUpdateAvailableEvent with the new version text.
void startup_update_check(core::AppHandle& app, const UpdaterSettings& settings);
// Puts startup_update_check on the runtime (the app handle and the runtime must outlive it).
void start_update_check(core::AppHandle& app, core::Runtime& runtime,
                        UpdaterSettings settings = default_updater_settings());

// install_update's body: answers an error text, or restarts the application.
core::Result<std::string> install_update(core::AppHandle& app, const UpdaterSettings& settings);

}  // namespace quor::updater
