#pragma once
// Locale-aware, case-insensitive comparison of names in the user's current locale (ICU collation at secondary
// strength: "aurora" and "Aurora" are equal, accents still count).
#include <string_view>

namespace tarnwick {

// Negative when a sorts before b, zero when they compare equal, positive otherwise.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);

}  // namespace tarnwick
