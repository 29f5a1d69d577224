#pragma once
// A colour of four 64-bit float components (red, green, blue, alpha), nominally 0 to 1 but never clamped.
// JSON form: {"red", "green", "blue", "alpha"}, all required numbers, all always written.
#include "platform/json/decoding.h"

#include <string_view>

namespace tarnwick {

using json::Json;

struct CodableColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  // Equality compares the four components as floating-point numbers.
  friend bool operator==(const CodableColor&, const CodableColor&) = default;

  // init(hex:): three ("F80"), six ("667EEA") or eight ("FF000080", alpha last) hexadecimal digits; marks around
  // the digits ("#", blanks) are ignored. Never fails: any other length gives red 1/255, green 1/255, blue 0,
  // alpha 1/255, and a text that does not begin with a hexadecimal digit reads as 0.
  static CodableColor fromHex(std::string_view text);

  // Throws DecodingError when a member is missing or not a number.
  static CodableColor fromJSON(const Json& value);
};

Json toJSON(const CodableColor& color);

inline void to_json(Json& j, const CodableColor& c) { j = toJSON(c); }
inline void from_json(const Json& j, CodableColor& c) { c = CodableColor::fromJSON(j); }

}  // namespace tarnwick
