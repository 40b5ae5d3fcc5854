#pragma once
#include <map>
#include <string>
#include <vector>

#include "core/process.hpp"

namespace quor::app {

// Starts a child we leave running (brew, worker servers, the gateway) with both of its streams on
// our standard error: standard output carries headless mode's answers, where a child's line could
// be taken for one. Without a usable standard error the child's streams go to /dev/null.
tl::expected<int, core::ProcessError> spawn_to_stderr(std::vector<std::string> argv,
                                                     std::map<std::string, std::string> env = {});

}  // namespace quor::app
