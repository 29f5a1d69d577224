#pragma once
// Unicode text operations the argument readers and name matching share, on UTF-8 strings.
//
// Invalid UTF-8 bytes read as U+FFFD. Case mapping is the full, context-free default mapping of each scalar;
// categories are Unicode general categories; grapheme clusters follow the default extended rules (ICU).
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::unicode {

std::u32string scalars(std::string_view text);
void appendScalar(std::string& out, char32_t scalar);

// The text with every invalid UTF-8 byte replaced by U+FFFD, for showing a path that is not valid UTF-8.
std::string replacingInvalidUTF8(std::string_view text);

// Full lower-casing scalar by scalar ("İ" becomes "i̇", "ẞ" becomes "ß").
std::string lowercased(std::string_view text);

// Canonical composition (NFC).
std::string composed(std::string_view text);

// The user-perceived characters of the text, each as written.
std::vector<std::string> graphemeClusters(std::string_view text);

// Ordinary string order: canonically equivalent texts compare equal, others by their composed scalars.
int compare(std::string_view a, std::string_view b);

// General categories Z*, the controls U+0009...U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t scalar);
// Categories L* and N*.
bool isLetterOrNumber(char32_t scalar);
// Categories L*, M* and N*.
bool isAlphanumeric(char32_t scalar);

// The text without white space and line breaks at either end.
std::string trimmedWhitespaceAndNewlines(std::string_view text);

}  // namespace tarnwick::unicode
