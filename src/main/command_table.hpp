#pragma once
#include <memory>
#include <vector>

#include "core/command.hpp"
#include "core/event.hpp"
#include "main/settings.hpp"
#include "relay/fingerprint.hpp"

namespace quor::app {

// Every command of the application, each component contributing the rows it owns; the rows that
// reach the inference servers or the gateway get their addresses from `settings`, the home's
// rows its home. The fingerprint row falls back on `fingerprint`, which main also hands to the
// relay's state; without one the table makes its own.
std::vector<core::CommandRow> command_table(const AppSettings& settings = {},
                                            std::shared_ptr<relay::FallbackFingerprint> fingerprint = nullptr);

// Every event the backend pushes to the page, with its payload, as the components that emit them
// declare them.
std::vector<core::EventRow> event_table();

}  // namespace quor::app
