#pragma once
// The open-file limit a process starts with. A program started by launchd gets a soft limit of
// 256, far below the hard limit it may raise it to: a program that runs many children at once
// (each holds its pipes) would otherwise fail for descriptors it is allowed to have.
#include <cstdint>

namespace quor::core {

// Raises this process's soft RLIMIT_NOFILE to its hard limit, or, where the system takes no soft
// limit that high (macOS refuses one above OPEN_MAX), to the most it takes. Answers the soft limit
// then in force (0: unlimited). Failures leave the limit as it was.
std::uint64_t raise_descriptor_limit();

}  // namespace quor::core
