#include "permissions/permissions.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <map>
#include <system_error>
#include <vector>

#include "core/process.hpp"
#include "core/sqlite.hpp"
#include "core/text.hpp"
#include "scripts/messages_db.hpp"
#include "scripts/runner.hpp"

namespace quor::permissions {

namespace fs = std::filesystem;

namespace {

constexpr const char* kScreenFileName = "quor_perm_test_screen.jpg";
constexpr std::uintmax_t kMinScreenBytes = 5000;

// A JXA probe counts as granted on the exact texts "1" or "true"; the exit status says nothing.
bool jxa_says_yes(const std::string& program, std::chrono::milliseconds timeout) {
  auto out = scripts::run_script(scripts::jxa(program), {.timeout = timeout, .max_output = std::nullopt});
  if (!out) return false;
  const std::string text = out->stdout_trimmed();
  return text == "1" || text == "true";
}

// A private folder for the capture, so no other account can plant a link or read the screen image.
std::optional<fs::path> private_temp_dir() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "quor_perm_test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return fs::path(pattern);
}

struct Pane {
  const char* display;
  const char* address;  // null: no pane of its own
};

const std::map<std::string, Pane>& permission_table() {
  static const std::map<std::string, Pane> table{
      {"screen_recording", {"Screen Recording", "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"}},
      {"full_disk_access", {"Full Disk Access", "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles"}},
      {"microphone", {"Microphone", "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"}},
      {"accessibility", {"Accessibility", "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"}},
      {"calendar", {"Calendars", nullptr}},
      {"reminders", {"Reminders", nullptr}},
  };
  return table;
}

}  // namespace

ordered_json to_json(const PermissionStatus& status) { return core::write_record(status); }

bool probe_full_disk_access(const ProbeSettings& settings) {
  // Without a home the path stays relative, as it always has.
  const fs::path db = settings.messages_db.empty() ? scripts::messages_db_path(settings.home) : settings.messages_db;
  // No Messages database: nothing to be refused. A link loop there is no refusal either: the
  // readers name the loop, and granting the permission would not mend it.
  const auto found = scripts::messages_db_status(db);
  if (!found || !*found) return true;
  // What is not a regular file (a folder, a FIFO) is no readable database; the opener refuses it.
  auto conn = scripts::open_messages_db(db);
  if (!conn) return false;
  auto stmt = conn->prepare("SELECT COUNT(*) FROM message LIMIT 1");
  if (!stmt) return false;
  auto row = stmt->step();
  return row && *row;
}

bool probe_screen_recording(const ProbeSettings& settings) {
  auto dir = private_temp_dir();
  if (!dir) return false;
  const fs::path image = *dir / kScreenFileName;
  bool granted = false;
  auto out = core::run_argv({"screencapture", "-x", "-t", "jpg", image.string()}, settings.timeout);
  if (out && out->success()) {
    std::error_code ec;
    auto size = fs::file_size(image, ec);
    granted = !ec && size > kMinScreenBytes;
  }
  std::error_code ec;
  fs::remove_all(*dir, ec);
  return granted;
}

bool probe_accessibility(const ProbeSettings& settings) {
  return jxa_says_yes("ObjC.import('ApplicationServices'); $.AXIsProcessTrusted()", settings.timeout);
}

bool probe_microphone(const ProbeSettings& settings) {
  return jxa_says_yes(
      "ObjC.import('AVFoundation');\n"
      "var status = $.AVCaptureDevice.authorizationStatusForMediaType($.AVMediaTypeAudio);\n"
      "status === 3",
      settings.timeout);
}

PermissionStatus check_permissions(const ProbeSettings& settings) {
  PermissionStatus status;
  status.full_disk_access = probe_full_disk_access(settings);
  status.screen_recording = probe_screen_recording(settings);
  status.accessibility = probe_accessibility(settings);
  status.microphone = probe_microphone(settings);
  return status;
}

namespace {

// Why one `open` did not open anything: its own message when it ran and failed, and otherwise what
// kept it from an answer, so a hang reads as one rather than as a program that is missing.
std::string open_failure(const tl::expected<core::ProcessOutput, core::ProcessError>& out,
                         std::chrono::milliseconds timeout) {
  if (out) return out->stderr_trimmed();
  if (out.error().kind == core::ProcessErrorKind::TimedOut) {
    const auto ms = timeout.count();
    std::string seconds = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
      std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
      while (fraction.back() == '0') fraction.pop_back();
      seconds += "." + fraction;
    }
    return "open did not answer within " + seconds + " s and was stopped";
  }
  return "open could not be run";
}

}  // namespace

core::Result<std::string> open_permission_settings(const std::string& permission, std::chrono::milliseconds timeout) {
  const auto& table = permission_table();
  auto it = table.find(permission);
  if (it == table.end()) return core::fail("Unknown permission: " + permission);
  const Pane& pane = it->second;

  std::string pane_failure;
  if (pane.address) {
    auto out = core::run_argv({"open", pane.address}, timeout);
    if (out && out->success()) return std::string("Opened Settings for ") + pane.display;
    pane_failure = open_failure(out, timeout);
  }

  // No pane of its own, or the pane did not open: the general privacy pane and the application.
  auto privacy = core::run_argv({"open", "x-apple.systempreferences:com.apple.preference.security?Privacy"}, timeout);
  auto app = core::run_argv({"open", "-a", "System Settings"}, timeout);
  bool opened = (privacy && privacy->success()) || (app && app->success());
  if (!opened) {
    std::string cause = open_failure(app, timeout);
    if (cause.empty()) cause = pane_failure;
    return core::fail("Failed to open System Settings: " + (cause.empty() ? std::string("open failed") : cause));
  }
  return std::string("Opened System Settings — navigate to Privacy & Security → ") + pane.display;
}

}  // namespace quor::permissions
