#include "stores/store_db.hpp"

#include "core/text.hpp"

namespace quor::stores {

namespace fs = std::filesystem;

core::DataDbOptions store_db_options(std::string file_name, std::string error_prefix) {
  core::DataDbOptions options;
  options.file_name = std::move(file_name);
  options.error_prefix = std::move(error_prefix);
  options.name_unopenable_file = true;
  return options;
}

std::optional<std::string> column_utf8(const core::Statement& stmt, int col) {
  if (stmt.column_is_null(col)) return std::nullopt;
  std::string text = stmt.column_text(col);
  if (!core::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::string_view> column_utf8_view(const core::Statement& stmt, int col) {
  if (stmt.column_is_null(col)) return std::nullopt;
  std::string_view text = stmt.column_text_view(col);
  if (!core::is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace quor::stores
