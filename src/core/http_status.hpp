#pragma once
// HTTP statuses as failure texts name them.
#include <string>
#include <string_view>

namespace quor::core {

// The standard reason phrase of an HTTP status ("Not Found"); empty for a status that has none.
std::string_view http_reason(long status);
// The status as failure texts show it: its number and reason phrase ("404 Not Found"), the number
// alone for a status without a phrase.
std::string status_with_reason(long status);

}  // namespace quor::core
