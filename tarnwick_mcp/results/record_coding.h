#pragma once
// The coding rules every result record follows: keys equal field names, absent optional fields left out (never
// null), required lists written even when empty, nested records through their own toJSON.
#include "platform/json/json.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace tarnwick::records {

using json::Json;

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
Json encode(const T& value) {
  if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string> ||
                std::is_same_v<T, std::map<std::string, std::string>> || std::is_same_v<T, std::map<std::string, double>>) {
    return Json(value);
  } else if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (IsVector<T>::value) {
    Json array = Json::array();
    for (const auto& element : value) array.push_back(encode(element));
    return array;
  } else {
    return toJSON(value);  // a nested record
  }
}

// Builds one record's object field by field.
class ObjectWriter {
 public:
  template <class T>
  ObjectWriter& field(const char* key, const T& value) {
    object_[key] = encode(value);
    return *this;
  }
  template <class T>
  ObjectWriter& field(const char* key, const std::optional<T>& value) {
    if (value) object_[key] = encode(*value);
    return *this;
  }
  Json done() { return std::move(object_); }

 private:
  Json object_ = Json::object();
};

// Three decimals, halves away from zero (0.6666 -> 0.667).
inline double roundedToThousandths(double value) { return std::round(value * 1000.0) / 1000.0; }
// A whole number, halves away from zero (212.5 -> 213).
inline double roundedWhole(double value) { return std::round(value); }

}  // namespace tarnwick::records
