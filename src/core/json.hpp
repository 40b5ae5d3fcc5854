#pragma once
#include <nlohmann/json.hpp>

namespace quor {
using json = nlohmann::json;
// Records whose key order is fixed are written with ordered_json.
using ordered_json = nlohmann::ordered_json;
}  // namespace quor
