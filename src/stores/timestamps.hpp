#pragma once
#include <string>

#include "core/time.hpp"

namespace quor::stores {

// RFC 3339 in UTC as the stores write it: 2025-03-07T14:05:09+00:00 when the fraction is zero,
// else the fewest of 3, 6 or 9 fraction digits that hold it exactly (2025-03-07T14:05:09.120+00:00,
// 2025-03-07T14:05:09.123456+00:00). Because '+' sorts before every digit, these texts sort in
// time order.
std::string rfc3339_text(core::SystemTime t);

}  // namespace quor::stores
