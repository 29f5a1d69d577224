#pragma once
// Percent-encoding of URL query items the way the desktop app's platform builds them from query items, so that the
// app reads back exactly the bytes we meant: ASCII letters, digits and -._~!$'()*+,;:@/? stay; every other byte
// (UTF-8 bytes included) becomes %XX in upper case. "&", "=", "#", "%" and space are therefore always encoded.
// Used for every "tarnwick" URL this system builds (the editor deep link, the connected-iPhone trigger).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {

// One query name or value, encoded.
std::string percentEncodedQueryItem(std::string_view text);

// "name=value" pairs, each side encoded, joined by "&"; empty for no items.
std::string encodedQuery(const std::vector<std::pair<std::string, std::string>>& items);

}  // namespace tarnwick
