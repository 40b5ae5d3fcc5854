#pragma once
// The memory store: ~/.quor/memory.db, shared by the memories, their statistics and the correction
// log, and the training data folder the correction log pairs its corrections into.
#include <filesystem>

#include "core/data_db.hpp"
#include "core/expected.hpp"
#include "stores/store_db.hpp"

namespace quor::stores {

class MemoryStore {
 public:
  // `data_dir` (~/.quor) empty: there is no home directory.
  explicit MemoryStore(const std::filesystem::path& data_dir)
      : data_dir_(data_dir), db_(data_dir_, store_db_options("memory.db", "DB error")) {}

  // ~/.quor, empty without a home directory.
  const std::filesystem::path& data_dir() const { return data_dir_; }
  // Fails with "Cannot determine home directory" or "DB error: {}".
  core::Result<core::DataDb::Lease> db() { return db_.lease(); }

 private:
  std::filesystem::path data_dir_;
  core::DataDb db_;
};

}  // namespace quor::stores
