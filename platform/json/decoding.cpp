/*
 * Checks the form of parsed JSON before handing out a value, and turns each mismatch into a
 * DecodingError that names the key. Member lookup and value conversion are separate steps:
 * optionalMember finds the member and treats null as absent, and functions such as stringValue
 * then test its form before get runs, so the JSON library converts only a matching form. Pointers
 * and references returned here point into the caller's document, which must outlive them.
 */
#include "platform/json/decoding.h"

namespace tarnwick::json {
namespace {

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

[[noreturn]] void wrongType(std::string_view key, std::string_view expected) {
  throw DecodingError(DecodingError::Kind::typeMismatch,
                      "The value of " + quoted(key) + " is not " + std::string(expected) + ".");
}

}  // namespace

void requireObject(const Json& value, std::string_view what) {
  if (!value.is_object()) {
    throw DecodingError(DecodingError::Kind::typeMismatch, "Expected " + std::string(what) + " as a JSON object.");
  }
}

const Json* optionalMember(const Json& object, std::string_view key) {
  if (!object.is_object()) {
    throw DecodingError(DecodingError::Kind::typeMismatch, "Expected a JSON object holding " + quoted(key) + ".");
  }
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

const Json& requiredMember(const Json& object, std::string_view key) {
  const Json* member = optionalMember(object, key);
  if (member != nullptr) return *member;
  // optionalMember answers nullptr for both cases, so a second lookup tells them apart: {"id":
  // null} gives valueNotFound, {} gives keyNotFound.
  if (object.contains(key)) {
    throw DecodingError(DecodingError::Kind::valueNotFound, "The value of " + quoted(key) + " is null.");
  }
  throw DecodingError(DecodingError::Kind::keyNotFound, "The key " + quoted(key) + " is missing.");
}

double numberValue(const Json& value, std::string_view key) {
  // Integers pass as well as fractions, and an integer beyond 2^53 may be rounded on its way to
  // double.
  if (!value.is_number()) wrongType(key, "a number");
  return value.get<double>();
}

std::string stringValue(const Json& value, std::string_view key) {
  if (!value.is_string()) wrongType(key, "a string");
  return value.get<std::string>();
}

bool boolValue(const Json& value, std::string_view key) {
  if (!value.is_boolean()) wrongType(key, "a boolean");
  return value.get<bool>();
}

const Json& arrayValue(const Json& value, std::string_view key) {
  if (!value.is_array()) wrongType(key, "an array");
  return value;
}

UUID uuidValue(const Json& value, std::string_view key) {
  const auto parsed = UUID::parse(stringValue(value, key));
  if (!parsed) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, "The value of " + quoted(key) + " is not a valid UUID.");
  }
  return *parsed;
}

std::optional<std::string> optionalString(const Json& object, std::string_view key) {
  const Json* member = optionalMember(object, key);
  if (!member) return std::nullopt;
  return stringValue(*member, key);
}

}  // namespace tarnwick::json
