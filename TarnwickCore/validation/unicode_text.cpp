/*
 * Decodes UTF-8 into scalars and offers case mapping, composition, splitting into characters,
 * ordering, character classes and trimming on top of ICU. The scalar-level functions decode with
 * U8_NEXT_OR_FFFD and encode through appendScalar, while composed and graphemeClusters go through
 * ICU's UTF-16 strings and back. When ICU reports an error, the callers here fall back to a
 * plainer result instead of failing.
 */
#include "TarnwickCore/validation/unicode_text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <memory>

namespace tarnwick::unicode {

std::u32string scalars(std::string_view text) {
  std::u32string out;
  // A scalar takes at least one byte, so the byte count is an upper bound.
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

void appendScalar(std::string& out, char32_t scalar) {
  uint8_t buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(scalar), error);
  // Surrogates and values above U+10FFFF have no UTF-8 form. U+FFFD has one, so the recursion goes
  // one level deep at most.
  if (error) {
    appendScalar(out, U'\uFFFD');
    return;
  }
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

std::string replacingInvalidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t scalar : scalars(text)) appendScalar(out, scalar);
  return out;
}

std::string lowercased(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t scalar : scalars(text)) {
    if (scalar < 0x80) {
      out.push_back(static_cast<char>(scalar >= 'A' && scalar <= 'Z' ? scalar + ('a' - 'A') : scalar));
      continue;
    }
    // One scalar at a time, so no neighbour changes the mapping (a final sigma stays σ).
    UChar source[2];
    int32_t sourceLength = 0;
    UBool error = false;
    U16_APPEND(source, sourceLength, 2, static_cast<UChar32>(scalar), error);
    UChar mapped[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t mappedLength = u_strToLower(mapped, 8, source, sourceLength, "", &status);
    // A mapping that does not fit the buffer also counts as a failure; the scalar is then kept
    // unchanged.
    if (U_FAILURE(status) || error) {
      appendScalar(out, scalar);
      continue;
    }
    // One scalar may map to several, and those above U+FFFF take two UTF-16 units, so the result
    // is read back by code point.
    for (int32_t i = 0; i < mappedLength;) {
      UChar32 c;
      U16_NEXT(mapped, i, mappedLength, c);
      appendScalar(out, static_cast<char32_t>(c));
    }
  }
  return out;
}

std::string composed(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // ASCII text is already in composed form and can skip ICU.
  if (ascii) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (U_FAILURE(status)) return std::string(text);
  const icu::UnicodeString normalized = nfc->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

std::vector<std::string> graphemeClusters(std::string_view text) {
  std::vector<std::string> clusters;
  if (text.empty()) return clusters;
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  // The root locale keeps the split independent of the machine's language settings.
  std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !breaks) {
    // Without break data every scalar stands alone.
    for (char32_t scalar : scalars(text)) {
      std::string cluster;
      appendScalar(cluster, scalar);
      clusters.push_back(std::move(cluster));
    }
    return clusters;
  }
  // The iterator and the substrings below refer to source without copying it, so it must stay
  // alive and unchanged through the loop. Boundaries are UTF-16 offsets: "e" followed by U+0301
  // gives 0 and 2, one cluster.
  breaks->setText(source);
  int32_t start = breaks->first();
  for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
    std::string cluster;
    source.tempSubStringBetween(start, end).toUTF8String(cluster);
    clusters.push_back(std::move(cluster));
  }
  return clusters;
}

int compare(std::string_view a, std::string_view b) {
  const int order = composed(a).compare(composed(b));  // UTF-8 byte order is scalar order
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

bool isWhitespaceOrNewline(char32_t scalar) {
  // These controls are in category Cc, so the Z* test below would miss them.
  if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85) return true;
  return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_Z_MASK) != 0;
}

bool isLetterOrNumber(char32_t scalar) {
  return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool isAlphanumeric(char32_t scalar) {
  // Marks count here, so a combining accent such as U+0301 passes, though isLetterOrNumber rejects
  // it.
  return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

std::string trimmedWhitespaceAndNewlines(std::string_view text) {
  // Cut at byte offsets so that the kept middle stays byte for byte as written.
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  int32_t end = 0;  // just past the last kept scalar
  bool seenKept = false;
  // begin is set once, at the first kept scalar, while end moves past each kept one, so inner
  // spaces survive: " a b " ends with begin 1 and end 4, giving "a b". An invalid byte reads as
  // U+FFFD, which is not white space, and is kept as written.
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    if (isWhitespaceOrNewline(static_cast<char32_t>(c))) continue;
    if (!seenKept) begin = start;
    seenKept = true;
    end = i;
  }
  if (!seenKept) return {};
  return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

}  // namespace tarnwick::unicode
