#pragma once
// Readers of single tool arguments: strings, tokens, integers, numbers and Booleans.
//
// Every reader takes the call's argument object (an empty object, or anything that is not an object, means no
// arguments). A missing key reads as "not given" (none) without a report. A rejected value throws
// TarnwickMCPError with a code naming the argument, one suggestion sentence and retryable false. No reader writes
// warnings or changes the arguments. Pure; safe from any thread.
#include "TarnwickCore/model/style_enums.h"
#include "platform/json/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

using json::Json;

// The member for key, or null when the arguments are not an object or lack it.
const Json* argumentValue(std::string_view key, const Json& arguments);

// Full Unicode lower-casing, then only the letters and numbers: "Cohesive-Series" gives "cohesiveseries",
// "16:9" gives "169". Every alias comparison of enumerated arguments uses this form.
std::string normalizedToken(std::string_view text);

// A JSON string trimmed of white space and line breaks; none for a missing key, a non-string value or a text
// that trims to nothing. Never throws.
std::optional<std::string> stringArgument(std::string_view key, const Json& arguments);

// "video" or "screenshot" in any letter case. "invalid_media_kind": "Unknown media_kind \"<text>\".".
std::optional<LibraryItemKind> parseMediaKind(std::string_view key, const Json& arguments);

// One of the seven raw values exactly, or any spelling whose normalized token is "appstore" (app_store, App Store,
// APPSTORE). "invalid_aspect_ratio": "Unknown aspect_ratio \"<text>\".".
std::optional<AspectRatioPreset> parseAspectRatio(std::string_view key, const Json& arguments);

// A ratio as tool arguments spell it: its raw value, but "app_store" for App Store.
std::string aspectRatioArgumentLabel(AspectRatioPreset ratio);

// The integer in a JSON integer, a whole double within the signed 64-bit range, or a text of an optional sign and
// ASCII digits that fits in 64 bits ("+3", "-2"; not " 3", "3.0" or ""). None for anything else.
std::optional<std::int64_t> argumentIntegerValue(const Json& value);

// A positive integer (argumentIntegerValue).
// "invalid_<key>": "<key> must be a number." or "<key> must be greater than 0.".
std::optional<std::int64_t> positiveIntegerArgument(std::string_view key, const Json& arguments);

// The number in a JSON integer or double, or a text converted whole by the C locale's strtod (no leading white
// space; "0x1p3", "1e3" and "inf" convert, so the result may be non-finite). None for anything else.
std::optional<double> argumentNumberValue(const Json& value);

// A finite number. "invalid_<key>": "<key> must be a number." or "<key> must be finite.".
std::optional<double> numberArgument(std::string_view key, const Json& arguments);

// The value of a JSON Boolean; none for every other kind, the text "true" and the number 1 included.
std::optional<bool> boolArgument(std::string_view key, const Json& arguments);

// max_dimension in 0 < x <= 8000, fractions allowed. "invalid_max_dimension" otherwise.
std::optional<double> parseMaxDimension(const Json& arguments);

// The shortest text that reads back as the same double, always with a fraction or an exponent, as messages and
// warnings print numbers: 20 gives "20.0", 0.25 "0.25", 0.00001 "1e-05"; beyond 2^53 "1e+16".
std::string shortestNumberText(double value);

}  // namespace tarnwick
