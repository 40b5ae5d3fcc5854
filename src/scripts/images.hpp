#pragma once
// Image conversion and resizing with `sips`, and character, line and word counts of a text or the
// clipboard.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/expected.hpp"
#include "core/json.hpp"
#include "core/record_form.hpp"

namespace quor::scripts {

// The output path of a conversion: the file name's last extension replaced by `format`, or
// ".{format}" appended when the name has none (a leading dot alone is no extension).
std::string converted_path(const std::string& path, const std::string& format);

// A leading "~/" of `path` is `home` (empty: there is none, and such a path answers "No home dir").

// "Converted to {output path}"; "No home dir", or "Convert error: {}" when `sips` cannot be started
// or fails.
core::Result<std::string> image_convert(const std::string& path, const std::string& format,
                                        const std::filesystem::path& home);

// Resizes in place to exactly width × height; "Resized {path} to {w}x{h}", "No home dir", or
// "sips error: {}" when `sips` cannot be started or fails.
core::Result<std::string> image_resize(const std::string& path, std::uint32_t width, std::uint32_t height,
                                       const std::filesystem::path& home);

struct TextCounts {
  std::uint64_t characters = 0;  // UTF-8 bytes
  std::uint64_t lines = 0;       // pieces after each line feed, an empty last one not counted
  std::uint64_t words = 0;       // runs of characters that are not Unicode white space
};
QUOR_RECORD_FORM(TextCounts, core::field("characters", &R::characters), core::field("lines", &R::lines),
                 core::field("words", &R::words))
TextCounts count_text(const std::string& text);
ordered_json to_json(const TextCounts& counts);

// Counts `text`, or the clipboard when it is absent.
core::Result<TextCounts> word_count(const std::optional<std::string>& text);

}  // namespace quor::scripts
