#include "stores/file_text.hpp"

#include "core/files.hpp"
#include "core/text.hpp"

namespace quor::stores {

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto data = core::read_whole_file(path);
  if (!data || !core::is_valid_utf8(*data)) return std::nullopt;
  return std::move(*data);
}

}  // namespace quor::stores
