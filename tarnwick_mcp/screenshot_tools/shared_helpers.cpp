/*
 * Best-effort deletion and Unicode-aware text tests, written as independent functions without
 * shared state. Deletion goes through error codes instead of filesystem exceptions, and text is
 * examined by grapheme cluster or scalar, not by byte.
 */
#include "tarnwick_mcp/screenshot_tools/shared_helpers.h"

#include "TarnwickCore/validation/unicode_text.h"

#include <system_error>

namespace tarnwick {

void removeItemIgnoringErrors(const std::filesystem::path& location) {
  std::error_code error;
  std::filesystem::remove_all(location, error);
}

bool removeItemIgnoringErrorsAtPath(std::string_view path) {
  std::error_code error;
  const auto removed = std::filesystem::remove_all(std::filesystem::path(path), error);
  // Both tests are needed: a missing item removes 0 entries without setting an error, while a real
  // failure sets the error and returns a count other than 0.
  return error || removed == 0;
}

std::vector<std::string> splitOnNonAlphanumerics(std::string_view text, std::size_t maxSplits, bool omittingEmpty) {
  std::vector<std::string> pieces;
  const auto characters = unicode::graphemeClusters(text);
  auto isSeparator = [](const std::string& character) {
    const auto scalars = unicode::scalars(character);
    return scalars.empty() || !unicode::isLetterOrNumber(scalars.front());
  };
  std::string current;
  std::size_t index = 0;
  if (maxSplits > 0) {
    for (; index < characters.size(); ++index) {
      if (!isSeparator(characters[index])) {
        current += characters[index];
        continue;
      }
      const bool appended = !(current.empty() && omittingEmpty);
      if (appended) pieces.push_back(std::move(current));
      current.clear();
      // The separator is skipped and the rest is kept whole: "a--b-c" with one split gives "a" and
      // "-b-c".
      if (appended && pieces.size() == maxSplits) {
        ++index;
        break;
      }
    }
  }
  for (; index < characters.size(); ++index) current += characters[index];
  // When empty pieces are kept, even an empty text yields one empty piece.
  if (!current.empty() || !omittingEmpty) pieces.push_back(std::move(current));
  return pieces;
}

bool isHexDigits(std::string_view text) {
  for (char32_t c : unicode::scalars(text)) {
    const bool ascii = (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
    const bool fullWidth = (c >= U'\uFF10' && c <= U'\uFF19') || (c >= U'\uFF21' && c <= U'\uFF26') ||
                           (c >= U'\uFF41' && c <= U'\uFF46');
    if (!ascii && !fullWidth) return false;
  }
  return true;
}

}  // namespace tarnwick
