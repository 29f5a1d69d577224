/*
 * Turns geometry values into nested JSON arrays and back. Points and sizes share one reader for a
 * pair of numbers, and a rect is read as two such pairs.
 */
#include "platform/geometry/geometry_json.h"

#include <string>
#include <utility>

namespace tarnwick {
namespace {

using json::Json;

std::pair<double, double> numberPair(const Json& value, std::string_view key) {
  const Json& array = json::arrayValue(value, key);
  // The length is checked before indexing, because indexing a const JSON array past its end is
  // undefined.
  if (array.size() < 2) {
    throw json::DecodingError(json::DecodingError::Kind::typeMismatch,
                              "The value of \"" + std::string(key) + "\" holds fewer than two numbers.");
  }
  return {json::numberValue(array[0], key), json::numberValue(array[1], key)};
}

}  // namespace

Json toJSON(const CGPoint& point) { return Json::array({point.x, point.y}); }
Json toJSON(const CGSize& size) { return Json::array({size.width, size.height}); }
// Origin and size go out as stored, not standardized, so a negative width survives: (1, 2, -3, 4)
// becomes [[1, 2], [-3, 4]].
Json toJSON(const CGRect& rect) { return Json::array({toJSON(rect.origin), toJSON(rect.size)}); }

CGPoint pointFromJSON(const Json& value, std::string_view key) {
  const auto [x, y] = numberPair(value, key);
  return {x, y};
}

CGSize sizeFromJSON(const Json& value, std::string_view key) {
  const auto [width, height] = numberPair(value, key);
  return {width, height};
}

CGRect rectFromJSON(const Json& value, std::string_view key) {
  const Json& array = json::arrayValue(value, key);
  if (array.size() < 2) {
    throw json::DecodingError(json::DecodingError::Kind::typeMismatch,
                              "The value of \"" + std::string(key) + "\" holds fewer than two members.");
  }
  // Both halves report under the rect's own key; [[1, 2], [3]] passes the check above and is
  // refused inside numberPair.
  return {pointFromJSON(array[0], key), sizeFromJSON(array[1], key)};
}

}  // namespace tarnwick
