#include "platform/util/number_format.h"

#include <charconv>

namespace tarnwick {
namespace {

// std::to_chars with a format and a precision is specified to match printf in the C locale.
std::string formatted(double value, std::chars_format format, int precision) {
  char buffer[400];  // "%.Nf" of the largest double needs 309 integer digits
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
  if (result.ec != std::errc()) return "nan";
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string fixedNumberText(double value, int fractionDigits) {
  return formatted(value, std::chars_format::fixed, fractionDigits < 0 ? 0 : fractionDigits > 60 ? 60 : fractionDigits);
}

std::string generalNumberText(double value) { return formatted(value, std::chars_format::general, 6); }

}  // namespace tarnwick
