/*
 * Reads single values out of a tool call's JSON arguments. The named readers look a member up
 * through argumentValue and convert it; the numeric ones share argumentIntegerValue or
 * argumentNumberValue, which also accept numbers written as text. Strictness differs by kind:
 * stringArgument and boolArgument treat a value of the wrong type as not given, whereas the
 * numeric readers throw. shortestNumberText goes the other way and prints a double for messages.
 * The one piece of shared state is a C locale object created on first use.
 */
#include "tarnwick_mcp/catalogue/scalar_arguments.h"

#include "TarnwickCore/validation/unicode_text.h"
#include "tarnwick_mcp/server/tool_error.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace tarnwick {
namespace {

// Exactly representable as a double, unlike the largest signed 64-bit value, which would round up
// to this number. Range checks therefore compare against it with a strict upper bound.
constexpr double kTwoToThe63 = 9223372036854775808.0;

std::optional<std::int64_t> integerFromText(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t start = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    start = 1;
  }
  // A lone sign has no digits and would otherwise be read as 0.
  if (start == text.size()) return std::nullopt;
  for (std::size_t i = start; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  // Accumulate towards the negative side, which holds one more value than the positive side.
  std::int64_t value = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    const int digit = text[i] - '0';
    // Tests for overflow before it can happen. Division truncates towards zero, which makes the
    // bound exact: from -922337203685477580 a digit 8 passes and lands on the minimum, while for a
    // digit 9 the bound is -922337203685477579 and the text is refused.
    if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // The minimum has no positive counterpart, so negating it would overflow: "-9223372036854775808"
  // is accepted, the same digits without the minus sign are not.
  if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return -value;
}

// strtod under the C locale whatever the process locale is.
locale_t cLocale() {
  // Created once and kept for the life of the process; initialisation of a local static is
  // thread-safe. A process locale with a decimal comma would make plain strtod stop after the 0 in
  // "0.5".
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

std::optional<double> numberFromText(const std::string& text) {
  // Needed because strtod consumes nothing from an empty text and returns 0, which would satisfy
  // the end check below.
  if (text.empty()) return std::nullopt;
  switch (text[0]) {
    // strtod skips leading white space by itself, so " 5" has to be refused beforehand. "5 " and
    // "12px" fail the end check instead.
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': return std::nullopt;
    default: break;
  }
  char* end = nullptr;
  const double value = strtod_l(text.c_str(), &end, cLocale());
  if (end != text.c_str() + text.size()) return std::nullopt;  // also refuses an embedded NUL
  return value;
}

TarnwickMCPError readerError(std::string_view key, std::string message, std::string suggestion) {
  return TarnwickMCPError("invalid_" + std::string(key), std::move(message), {std::move(suggestion)}, false);
}

}  // namespace

const Json* argumentValue(std::string_view key, const Json& arguments) {
  if (!arguments.is_object()) return nullptr;
  const auto member = arguments.find(key);
  // Points into the arguments, so it is valid just as long as they live unchanged. A member
  // holding JSON null gives a non-null pointer, which is why the numeric readers reject an
  // explicit null instead of treating it as absent.
  return member == arguments.end() ? nullptr : &*member;
}

std::string normalizedToken(std::string_view text) {
  std::string token;
  for (char32_t scalar : unicode::scalars(unicode::lowercased(text)))
    if (unicode::isLetterOrNumber(scalar)) unicode::appendScalar(token, scalar);
  return token;
}

std::optional<std::string> stringArgument(std::string_view key, const Json& arguments) {
  const Json* value = argumentValue(key, arguments);
  if (!value || !value->is_string()) return std::nullopt;
  std::string trimmed = unicode::trimmedWhitespaceAndNewlines(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<LibraryItemKind> parseMediaKind(std::string_view key, const Json& arguments) {
  const auto text = stringArgument(key, arguments);
  if (!text) return std::nullopt;
  const std::string lower = unicode::lowercased(*text);
  if (lower == "video") return LibraryItemKind::video;
  if (lower == "screenshot") return LibraryItemKind::screenshot;
  throw TarnwickMCPError("invalid_media_kind", "Unknown media_kind \"" + *text + "\".", {"Use screenshot or video."},
                         false);
}

std::optional<AspectRatioPreset> parseAspectRatio(std::string_view key, const Json& arguments) {
  const auto text = stringArgument(key, arguments);
  if (!text) return std::nullopt;
  // Compared as a token to allow any spelling. The raw values below are matched on the trimmed
  // text, because the token form drops the colon and would turn "1:1" into "11".
  if (normalizedToken(*text) == "appstore") return AspectRatioPreset::appStoreIPhone;
  if (auto ratio = fromRawValue<AspectRatioPreset>(*text)) return ratio;
  std::string names;
  for (AspectRatioPreset ratio : allAspectRatioPresets) {
    if (!names.empty()) names += ", ";
    names += rawValue(ratio);
  }
  throw TarnwickMCPError("invalid_aspect_ratio", "Unknown aspect_ratio \"" + *text + "\".",
                         {"Use one of: " + names + "."}, false);
}

std::string aspectRatioArgumentLabel(AspectRatioPreset ratio) {
  return ratio == AspectRatioPreset::appStoreIPhone ? "app_store" : std::string(rawValue(ratio));
}

std::optional<std::int64_t> argumentIntegerValue(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer: return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto unsignedValue = value.get<std::uint64_t>();
      // Compared while still unsigned; a cast made first would turn larger values negative.
      if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(unsignedValue);
    }
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      // The finite test is needed as well, since the truncation of infinity equals itself. 3.0
      // passes as 3 and 3.5 is refused.
      if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
      if (number < -kTwoToThe63 || number >= kTwoToThe63) return std::nullopt;
      return static_cast<std::int64_t>(number);
    }
    case Json::value_t::string: return integerFromText(value.get_ref<const std::string&>());
    default: return std::nullopt;
  }
}

std::optional<std::int64_t> positiveIntegerArgument(std::string_view key, const Json& arguments) {
  const Json* value = argumentValue(key, arguments);
  if (!value) return std::nullopt;
  const std::string name(key);
  const std::string suggestion = "Use a positive integer or omit " + name + ".";
  const auto integer = argumentIntegerValue(*value);
  // Covers whatever argumentIntegerValue cannot give, such as 2.5, null or a number beyond 64
  // bits.
  if (!integer) throw readerError(key, name + " must be a number.", suggestion);
  if (*integer < 1) throw readerError(key, name + " must be greater than 0.", suggestion);
  return integer;
}

std::optional<double> argumentNumberValue(const Json& value) {
  switch (value.type()) {
    // Integers beyond 2^53 may be rounded to the nearest double here.
    case Json::value_t::number_integer: return static_cast<double>(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return static_cast<double>(value.get<std::uint64_t>());
    case Json::value_t::number_float: return value.get<double>();
    case Json::value_t::string: return numberFromText(value.get_ref<const std::string&>());
    default: return std::nullopt;
  }
}

std::optional<double> numberArgument(std::string_view key, const Json& arguments) {
  const Json* value = argumentValue(key, arguments);
  if (!value) return std::nullopt;
  const std::string name(key);
  const std::string suggestion = "Use a numeric value or omit " + name + ".";
  const auto number = argumentNumberValue(*value);
  if (!number) throw readerError(key, name + " must be a number.", suggestion);
  // Reached by texts such as "inf", "nan" and "1e999", which strtod converts without stopping
  // early.
  if (!std::isfinite(*number)) throw readerError(key, name + " must be finite.", suggestion);
  return number;
}

std::optional<bool> boolArgument(std::string_view key, const Json& arguments) {
  const Json* value = argumentValue(key, arguments);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<double> parseMaxDimension(const Json& arguments) {
  const Json* value = argumentValue("max_dimension", arguments);
  if (!value) return std::nullopt;
  // Uses argumentNumberValue instead of numberArgument, so "inf" gets the range message below and
  // not the one about finiteness.
  const auto number = argumentNumberValue(*value);
  if (!number)
    throw readerError("max_dimension", "max_dimension must be a number.",
                      "Use a value like 1600 or omit max_dimension.");
  if (!(*number > 0 && *number <= 8000))  // NaN fails here too
    throw readerError("max_dimension", "max_dimension must be greater than 0 and no more than 8000.",
                      "1600 is a good review default; omit max_dimension for full output.");
  return number;
}

std::string shortestNumberText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  // The scientific form yields the fewest digits that read back exactly, plus an exponent. Layout
  // is then done by hand: 1234.5 arrives as "1.2345e+03" and is split into digits "12345" and
  // exponent 3. 64 bytes are ample, as a double needs at most 17 significant digits.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  // from_chars does not accept a plus sign, so it is skipped; a minus sign is left in place to be
  // parsed.
  std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1), scientific.data() + scientific.size(),
                  exponent);

  std::string text = std::signbit(value) ? "-" : "";
  const double magnitude = std::fabs(value);
  // Zero is excluded because it would count as below 1e-4; it prints as "0.0", or "-0.0" when the
  // sign bit is set. 2^53 itself still prints in plain form.
  if (magnitude != 0 && (magnitude < 1e-4 || magnitude > 9007199254740992.0)) {
    text += digits.substr(0, 1);
    if (digits.size() > 1) text += "." + digits.substr(1);
    text += exponent < 0 ? "e-" : "e+";
    const int absolute = std::abs(exponent);
    if (absolute < 10) text += '0';
    text += std::to_string(absolute);
    return text;
  }
  // The exponent is -1 to -4 here: 0.25 has digits "25" and exponent -1, so no zeros are added,
  // while 0.001 has exponent -3 and gets two.
  if (exponent < 0) return text + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
  // Pads whole numbers up to the decimal point: 20 has digits "2" and two integer digits, giving
  // "2" + "0" + ".0".
  if (digits.size() <= integerDigits) return text + digits + std::string(integerDigits - digits.size(), '0') + ".0";
  return text + digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
}

}  // namespace tarnwick
