// Building the console's pages: every value from the database or a request goes through
// Escaped before it becomes part of a page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tevacloud {

// Text safe inside an element or a quoted attribute: markup characters become entities and
// control characters a visible "?".
std::string Escaped(std::string_view text);

// "2026-12-13 23:01:47 UTC", or "—" for 0.
std::string TimeText(int64_t seconds);

// Percent-encoding of a value for a query string.
std::string QueryEscaped(std::string_view text);

}  // namespace tevacloud
