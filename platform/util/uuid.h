#pragma once
// Universally unique identifiers (RFC 4122). Written as the 36-character text with upper-case hex digits; read in
// either case. Plain value: copy, compare and hash freely.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

class UUID {
 public:
  UUID() = default;  // the nil UUID, all zero
  explicit UUID(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // A fresh version-4 UUID from the system's random source.
  static UUID random();
  // Exactly 8-4-4-4-12 hex digits with hyphens, either case; anything else gives nothing.
  static std::optional<UUID> parse(std::string_view text);

  // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
  std::string uuidString() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  bool operator==(const UUID&) const = default;
  auto operator<=>(const UUID&) const = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::UUID> {
  std::size_t operator()(const tarnwick::UUID& id) const noexcept;
};
