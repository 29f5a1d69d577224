/*
 * Turns hexadecimal text and JSON into colours, and colours back into JSON. Hex text is trimmed at
 * both ends, scanned into one 64-bit number, and split into channels by the character count of the
 * same trimmed text. Hex input never fails, while JSON input throws on a bad member.
 */
#include "TarnwickCore/model/codable_color.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <limits>
#include <memory>

namespace tarnwick {
namespace {

// Letters, marks and numbers of any script: the characters that survive the trimming of a hex text.
bool isAlphanumeric(UChar32 c) {
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// The text with every non-alphanumeric code point removed from both ends.
icu::UnicodeString trimmed(std::string_view text) {
  // Works on UTF-16 units but steps by whole code points, so a surrogate pair is never cut in
  // half. "#F80 " becomes "F80"; a text of marks alone becomes empty.
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  int32_t start = 0;
  int32_t end = s.length();
  while (start < end) {
    UChar32 c = s.char32At(start);
    if (isAlphanumeric(c)) break;
    start += U16_LENGTH(c);
  }
  while (end > start) {
    // The unit before end may be the second half of a surrogate pair; char32At still returns the
    // whole code point, and len covers both halves.
    UChar32 c = s.char32At(end - 1);
    int32_t len = U16_LENGTH(c);
    if (isAlphanumeric(c)) break;
    end -= len;
  }
  return icu::UnicodeString(s, start, end - start);
}

// User-perceived characters (extended grapheme clusters), which is what the digit count counts.
int32_t characterCount(const icu::UnicodeString& s) {
  if (s.isEmpty()) return 0;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) return s.countChar32();
  it->setText(s);
  int32_t count = 0;
  for (int32_t pos = it->next(); pos != icu::BreakIterator::DONE; pos = it->next()) ++count;
  return count;
}

int hexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// An optional "0x", then hex digits up to the first other character; saturates like the platform scanner.
std::uint64_t scanHex(const icu::UnicodeString& s) {
  int32_t i = 0;
  const int32_t n = s.length();
  // The prefix is skipped only when a hex digit follows; otherwise the scan reads the 0, stops at
  // the x and gives 0.
  if (n >= 3 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X') && hexDigit(s[2]) >= 0) i = 2;
  std::uint64_t value = 0;
  bool overflow = false;
  for (; i < n; ++i) {
    int d = hexDigit(s[i]);
    if (d < 0) break;
    // Above max >> 4 the top four bits are in use, and the next shift would push them out.
    if (value > (std::numeric_limits<std::uint64_t>::max() >> 4)) overflow = true;
    value = (value << 4) | static_cast<std::uint64_t>(d);
  }
  return overflow ? std::numeric_limits<std::uint64_t>::max() : value;
}

}  // namespace

CodableColor CodableColor::fromHex(std::string_view text) {
  const icu::UnicodeString digits = trimmed(text);
  const std::uint64_t v = scanHex(digits);
  std::uint64_t r = 1, g = 1, b = 0, a = 1;
  // The length covers the whole trimmed text, prefix included, so "0xF80" counts as five and takes
  // the default.
  switch (characterCount(digits)) {
    case 3:
      // Multiplying by 17 repeats a digit: "F80" gives 15 * 17 = 255, 8 * 17 = 136 and 0. Three
      // characters hold at most three digits, so red needs no mask.
      r = (v >> 8) * 17;
      g = ((v >> 4) & 15) * 17;
      b = (v & 15) * 17;
      a = 255;
      break;
    case 6:
      r = v >> 16;
      g = (v >> 8) & 255;
      b = v & 255;
      a = 255;
      break;
    case 8:
      r = (v >> 24) & 255;
      g = (v >> 16) & 255;
      b = (v >> 8) & 255;
      a = v & 255;
      break;
    default:
      break;
  }
  return {static_cast<double>(r) / 255.0, static_cast<double>(g) / 255.0, static_cast<double>(b) / 255.0,
          static_cast<double>(a) / 255.0};
}

CodableColor CodableColor::fromJSON(const Json& value) {
  json::requireObject(value, "a colour");
  return {json::requiredNumber(value, "red"), json::requiredNumber(value, "green"), json::requiredNumber(value, "blue"),
          json::requiredNumber(value, "alpha")};
}

Json toJSON(const CodableColor& color) {
  return Json{{"red", color.red}, {"green", color.green}, {"blue", color.blue}, {"alpha", color.alpha}};
}

}  // namespace tarnwick
