#pragma once
// The connection to ~/.quor/memory.db, shared by the memory store, its statistics and the
// correction log.
#include "core/expected.hpp"
#include "core/sqlite.hpp"

namespace quor::stores {

// Fails with "Cannot determine home directory" or "DB error: {}".
core::Result<core::Database> open_memory_db();

}  // namespace quor::stores
