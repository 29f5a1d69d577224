#pragma once
// Reading our value types from JSON: one error kind for every decoding failure, and member readers that name the
// key they fail on. An absent member and a null one are treated alike everywhere.
#include "platform/json/json.h"
#include "platform/util/uuid.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwick::json {

// A document that does not have the shape a reader needs; what() names the key or value. The enclosing document
// fails with it.
class DecodingError : public std::runtime_error {
 public:
  enum class Kind {
    typeMismatch,   // a value of another JSON form than expected
    valueNotFound,  // a required member is null
    keyNotFound,    // a required member is absent
    dataCorrupted,  // the right form but an unusable value (a text outside an enumeration, a bad UUID)
  };

  DecodingError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Throws DecodingError unless `value` is an object; `what` names the thing being read ("a tap event").
void requireObject(const Json& value, std::string_view what);

// The member, or nullptr when it is absent or null. `object` must be an object.
const Json* optionalMember(const Json& object, std::string_view key);
// The member; throws DecodingError naming the key when it is absent (keyNotFound) or null (valueNotFound).
const Json& requiredMember(const Json& object, std::string_view key);

// Typed views of one value; `key` only names the value in the error.
double numberValue(const Json& value, std::string_view key);
std::string stringValue(const Json& value, std::string_view key);
bool boolValue(const Json& value, std::string_view key);
const Json& arrayValue(const Json& value, std::string_view key);
UUID uuidValue(const Json& value, std::string_view key);

// The string member, or nothing when it is absent or null; throws DecodingError for another form.
std::optional<std::string> optionalString(const Json& object, std::string_view key);

// Shorthands for required members.
inline double requiredNumber(const Json& object, std::string_view key) {
  return numberValue(requiredMember(object, key), key);
}
inline std::string requiredString(const Json& object, std::string_view key) {
  return stringValue(requiredMember(object, key), key);
}
inline UUID requiredUUID(const Json& object, std::string_view key) {
  return uuidValue(requiredMember(object, key), key);
}

// The UUID's text form as a JSON string (upper case).
inline Json uuidJSON(const UUID& id) { return id.uuidString(); }

}  // namespace tarnwick::json
