#pragma once
// Probes of the four macOS privacy permissions the assistant relies on, and the command that
// opens the privacy pane where the user grants one.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "core/json.hpp"
#include "core/record_form.hpp"

namespace quor::permissions {

struct PermissionStatus {
  bool full_disk_access = false;
  bool screen_recording = false;
  bool accessibility = false;
  bool microphone = false;
};

// The four keys in their fixed order.
QUOR_RECORD_FORM(PermissionStatus, core::field("full_disk_access", &R::full_disk_access),
                 core::field("screen_recording", &R::screen_recording), core::field("accessibility", &R::accessibility),
                 core::field("microphone", &R::microphone))
ordered_json to_json(const PermissionStatus& status);

struct ProbeSettings {
  // The user's home directory; empty when there is none.
  std::filesystem::path home;
  // Empty: the home directory's Library/Messages/chat.db.
  std::filesystem::path messages_db;
  // A stalled probe program must not keep the command (and a runtime worker) forever; a probe
  // that runs out reports false.
  std::chrono::milliseconds timeout{15000};
};

bool probe_full_disk_access(const ProbeSettings& settings = {});
bool probe_screen_recording(const ProbeSettings& settings = {});
bool probe_accessibility(const ProbeSettings& settings = {});
bool probe_microphone(const ProbeSettings& settings = {});

PermissionStatus check_permissions(const ProbeSettings& settings = {});

// Opens the privacy pane of `permission` ("screen_recording", "full_disk_access", "microphone",
// "accessibility", "calendar", "reminders").
core::Result<std::string> open_permission_settings(const std::string& permission,
                                                   std::chrono::milliseconds timeout = std::chrono::milliseconds{15000});

}  // namespace quor::permissions
