#include "computer/screen_capture.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "core/data_db.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace quor::computer {

namespace fs = std::filesystem;

namespace {

// A JPEG of a whole screen is a few megabytes at most; its Base64 is cut off well past that.
constexpr std::size_t kMaxEncoded = 64 * 1024 * 1024;

tl::expected<core::ProcessOutput, core::ProcessError> run(std::vector<std::string> argv,
                                                          std::optional<std::size_t> cap = std::nullopt) {
  core::ProcessOptions options;
  options.argv = std::move(argv);
  options.stdin_data = "";
  options.max_output = cap;
  return core::run_process(options);
}

// Removes the capture file when the call ends, unless a program could not be started at all
// (the file is then left as it is).
struct RemoveOnExit {
  fs::path path;
  bool keep = false;
  ~RemoveOnExit() {
    if (keep) return;
    std::error_code ec;
    fs::remove(path, ec);
  }
};

// Why a program that ran did not do its job: its standard error, or its exit status.
std::string failure(const core::ProcessOutput& out, const std::string& program) {
  std::string cause = out.stderr_trimmed();
  if (!cause.empty()) return cause;
  if (out.signal) return program + " was ended by signal " + std::to_string(out.signal);
  return program + " exited with status " + std::to_string(out.exit_code);
}

// The step's outcome as the command reports it: `prefix` and the cause, or nothing when it worked.
core::Status step(const tl::expected<core::ProcessOutput, core::ProcessError>& out, const std::string& program,
                  const std::string& prefix, RemoveOnExit* file = nullptr) {
  if (!out) {
    if (file) file->keep = true;
    return core::fail(prefix + out.error().message);
  }
  if (!out->success()) return core::fail(prefix + failure(*out, program));
  return {};
}

std::string local_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &local);
  return buf;
}

std::uint64_t epoch_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

core::Result<std::string> screenshot(const fs::path& data_dir) {
  if (data_dir.empty()) return core::fail("No home dir");
  const fs::path dir = data_dir / "screenshots";
  // What the screen showed is the user's alone, as everything under ~/.quor: the folder 0700 and
  // the image, which the capture program makes with its own mode, 0600.
  QUOR_TRY(core::make_private_dirs(dir));
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return core::fail(core::os_error_text(ENOTDIR));
  const fs::path path = dir / ("screenshot_" + local_stamp() + ".png");
  auto out = run({"screencapture", path.string()});
  QUOR_TRY(step(out, "screencapture", "Screenshot error: "));
  if (!fs::is_regular_file(path, ec)) return core::fail("Screenshot error: no image was written");
  (void)::chmod(path.c_str(), 0600);
  return core::utf8_lossy(path.string());
}

core::Result<std::string> screen_capture(std::optional<std::uint32_t> scale_width) {
  const std::uint32_t width = scale_width.value_or(1280);
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  RemoveOnExit file{tmp / ("quor_cap_" + std::to_string(epoch_millis()) + ".jpg")};
  const std::string path = file.path.string();

  QUOR_TRY(step(run({"screencapture", "-x", "-t", "jpg", path}), "screencapture", "Capture error: ", &file));
  QUOR_TRY(step(run({"sips", "--resampleWidth", std::to_string(width), path, "--out", path}), "sips",
                "Resize error: ", &file));
  auto encoded = run({"base64", "-i", path}, kMaxEncoded);
  QUOR_TRY(step(encoded, "base64", "Encode error: ", &file));
  if (encoded->stdout_truncated) return core::fail("Encode error: the image is too large");

  std::string text = core::utf8_lossy(encoded->stdout_raw);
  std::erase_if(text, [](char c) { return c == '\n' || c == '\r'; });
  return text;
}

}  // namespace quor::computer
