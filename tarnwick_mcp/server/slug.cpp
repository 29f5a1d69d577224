/*
 * Walks UTF-8 text scalar by scalar, copying the bytes of those the caller's predicate accepts and
 * writing a hyphen for each other one.
 */
#include "tarnwick_mcp/server/slug.h"

#include <unicode/utf8.h>

namespace tarnwick {

std::string slugScalar(std::string_view text, const std::function<bool(char32_t)>& allowed) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // Ill-formed bytes come out of U8_NEXT negative, so the predicate never sees them.
    if (c >= 0 && allowed(static_cast<char32_t>(c)))
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    else
      out += '-';
  }
  return out;
}

}  // namespace tarnwick
