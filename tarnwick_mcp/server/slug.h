#pragma once
// The character mapping of file-name sanitisers: each Unicode scalar of a text that the allowed set contains is
// kept as written, every other scalar becomes one "-" (a character of several such scalars becomes several).
// Collapsing hyphen runs and trimming are the caller's. Invalid UTF-8 bytes count as scalars outside any set.
#include <functional>
#include <string>
#include <string_view>

namespace tarnwick {

std::string slugScalar(std::string_view text, const std::function<bool(char32_t)>& allowed);

}  // namespace tarnwick
