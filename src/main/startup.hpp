#pragma once
#include <memory>

#include "autonomous/autonomous.hpp"
#include "core/expected.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "main/settings.hpp"
#include "observer/store.hpp"
#include "relay/fingerprint.hpp"
#include "shell/shell.hpp"
#include "stores/conversations.hpp"
#include "stores/day_notes.hpp"
#include "stores/memory_store.hpp"
#include "stores/training_log.hpp"

namespace quor::app {

// The stores of this run, each holding its folder under the settings' home and its connection.
// Main builds them before the shell starts; the set-up hook binds them as the states their
// command rows name.
struct Stores {
  std::shared_ptr<stores::MemoryStore> memory;
  std::shared_ptr<stores::ConversationStore> conversations;
  std::shared_ptr<stores::DayNotes> notes;
  std::shared_ptr<stores::TrainingData> training;
  std::shared_ptr<autonomous::TaskQueue> tasks;
  std::shared_ptr<observer::Store> observations;
};
Stores make_stores(const AppSettings& settings);

// Opens the stores, each failure printed and start-up going on. Needs ensure_quor_dir first: it
// moves an old data folder into place only while `~/.quor` does not exist, and a store opened
// before it would make a fresh one.
void init_stores(const Stores& stores);

// Registers every store as a state.
void bind_stores(const Stores& stores, core::StateRegistry& states);

// The set-up hook the shell runs once on the main thread before it serves the first call; the
// components it starts get their settings from `settings` and run on `runtime` (main's). The relay
// state's fingerprint falls back on `fingerprint`, the command table's.
core::Status app_setup(shell::SetupContext& context, const AppSettings& settings, core::Runtime& runtime,
                       const Stores& stores, relay::FallbackFingerprint& fingerprint);

}  // namespace quor::app
