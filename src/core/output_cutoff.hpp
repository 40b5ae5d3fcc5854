#pragma once
// Console writes (core/log.hpp) wait for their reader as long as it takes: a client that reads
// slowly holds the program back rather than losing lines. A program that is ending must not wait
// for a reader that is gone (a full pipe nobody reads): once cut off, every write waiting now or
// later waits at most a grace more, and what then finds no room is dropped.
#include <chrono>

namespace quor::core {

// Makes the wake-up pipe the cut-off reaches waiting writes through; call it before installing a
// signal handler that calls cut_off_output_waits. False when the pipe could not be made (the
// cut-off then reaches only writes that begin after it).
bool prepare_output_cutoff();

// Every write waiting now or later waits at most `grace` more from now. Async-signal-safe; only
// the first call counts.
void cut_off_output_waits(std::chrono::milliseconds grace);

}  // namespace quor::core
