#pragma once
// JSON values and our writer of the platform encoder's pretty form.
//
// nlohmann::json is the value type everywhere (its objects keep keys sorted by bytes). Text that users or peers
// read goes through prettyText(): two-space indent, `"key" : value`, `/` written `\/`, empty containers written as
// the bracket, an empty line and the closing bracket, shortest round-trip numbers (integral values without a
// fraction). Non-finite numbers and invalid UTF-8 are refused with EncodingError, never written.
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwick::json {

using Json = nlohmann::json;

// The encoder's refusal; what() names the offending value.
class EncodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Pretty-printed, sorted keys, escaped slashes. Throws EncodingError.
std::string prettyText(const Json& value);

// One line, no spaces, sorted keys, escaped slashes (lifecycle lines, fallback texts). Throws EncodingError.
std::string compactText(const Json& value);

// The string as one JSON string literal with its quotes; `""` when it is not valid UTF-8. Never throws.
std::string stringLiteral(std::string_view text);

// Shortest text that reads back as the same double; integral values without a fraction ("1", "0.1", "1e-05").
// Throws EncodingError for NaN and infinities.
std::string numberText(double value);

bool isValidUTF8(std::string_view text);

}  // namespace tarnwick::json
