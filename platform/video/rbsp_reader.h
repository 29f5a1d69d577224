#pragma once
// Reads the fields of an H.264/HEVC NAL unit's payload bit by bit, its emulation prevention bytes (00 00 03)
// taken out. Reading past the end fails the reading rather than inventing bits: a field of a broken unit must
// never pass for a value.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarnwick::video {

class RbspReader {
 public:
  // `payload`: the unit after its header bytes.
  explicit RbspReader(std::span<const std::uint8_t> payload);

  // Each returns nothing once the bits ran out (and every later read does too).
  std::optional<std::uint32_t> bits(int count);
  std::optional<bool> flag();
  std::optional<std::uint32_t> unsignedGolomb();
  std::optional<std::int32_t> signedGolomb();
  bool skip(int count);
  bool ok() const { return ok_; }

 private:
  std::vector<std::uint8_t> raw_;
  std::size_t bit_ = 0;
  bool ok_ = true;
};

}  // namespace tarnwick::video
