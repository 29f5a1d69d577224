#pragma once
// Dates as instants of the system clock, and their ISO 8601 internet date-time texts in UTC.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

using Date = std::chrono::system_clock::time_point;

namespace iso8601 {

// "2025-03-01T09:30:00Z": whole seconds (the fraction dropped toward the past), UTC.
std::string text(Date date);

// "2025-03-01T09:30:00.250Z": three fractional digits (truncated), UTC.
std::string textWithFractionalSeconds(Date date);

// Reads "YYYY-MM-DDTHH:MM:SS" followed by a zone designator ("Z", "+hh:mm" or "+hhmm", "-" alike), with no
// fractional seconds and nothing around it; nothing for any other text, an impossible date or time, or an
// instant a Date cannot hold (before 1677-09-21T00:12:44Z or after 2262-04-11T23:47:16Z).
std::optional<Date> parse(std::string_view text);

}  // namespace iso8601
}  // namespace tarnwick
