/*
 * Percent-encodes names and values byte by byte and joins them into a URL query string.
 */
#include "tarnwick_mcp/desktop_app/query_item_encoding.h"

namespace tarnwick {
namespace {

bool staysUnencoded(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // "&", "=", "#", "%" and the space are not in this list, so they get escaped and cannot split an
  // item; "+" stays literal.
  return std::string_view("-._~!$'()*+,;:@/?").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string percentEncodedQueryItem(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Unsigned, so bytes from 0x80 up index kHex correctly: 0xC3 becomes "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (staysUnencoded(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string encodedQuery(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string out;
  for (const auto& [name, value] : items) {
    if (!out.empty()) out += '&';
    out += percentEncodedQueryItem(name) + "=" + percentEncodedQueryItem(value);
  }
  return out;
}

}  // namespace tarnwick
