#pragma once
// Screen capture: a full-resolution PNG kept under ~/.quor/screenshots, and a scaled JPEG as
// Base64 text for vision models (the relay's remote captures call `screen_capture` directly).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/expected.hpp"

namespace quor::computer {

// Captures the screen into <data_dir>/screenshots/screenshot_{local %Y%m%d_%H%M%S}.png (the data
// folder is ~/.quor) and answers the path. "No home dir" (an empty `data_dir`), the directory's
// error, or "Screenshot error: {}" when `screencapture` cannot be started, fails, or leaves no file.
core::Result<std::string> screenshot(const std::filesystem::path& data_dir);

// Captures the screen as a JPEG, scales it to `scale_width` pixels (1280 when absent, keeping the
// aspect ratio) and answers it as Base64 without line breaks. Each step's program that cannot be
// started or fails answers "Capture error: {}", "Resize error: {}" or "Encode error: {}"; the
// temporary capture file is removed unless a program could not be started. Blocking: call it
// from a blocking-pool thread.
core::Result<std::string> screen_capture(std::optional<std::uint32_t> scale_width);

}  // namespace quor::computer
