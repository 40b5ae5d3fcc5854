#pragma once
// Unpacks a gzip-compressed tar archive into a folder, refusing any entry that would land (or
// write through a link) outside it.
#include <filesystem>

#include "core/expected.hpp"

namespace quor::updater {

// `target` must exist. Regular files, folders, symbolic links and hard links are unpacked;
// absolute names, ".." components, links pointing out of `target` and device or pipe entries
// make the whole extraction fail.
core::Status extract_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& target);

}  // namespace quor::updater
