#pragma once
// The platform coding of geometry values: a point [x, y], a size [width, height], a rect [[x, y], [width, height]].
// Readers accept longer arrays (the extra elements are ignored) and throw json::DecodingError naming the key for a
// shorter array or a non-number.
#include "platform/geometry/geometry.h"
#include "platform/json/decoding.h"

#include <string_view>

namespace tarnwick {

json::Json toJSON(const CGPoint& point);
json::Json toJSON(const CGSize& size);
json::Json toJSON(const CGRect& rect);

CGPoint pointFromJSON(const json::Json& value, std::string_view key);
CGSize sizeFromJSON(const json::Json& value, std::string_view key);
CGRect rectFromJSON(const json::Json& value, std::string_view key);

}  // namespace tarnwick
