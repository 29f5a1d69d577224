#pragma once
// Plain bits, most significant first, for frame headers with no escape bytes (VP9, AV1). A read past the end fails
// for good: a field of a broken header must never pass for a value.
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwick::video {

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  // 0 once the reader has failed.
  std::uint32_t bits(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      if (at_ >= bytes_.size() * 8) {
        ok_ = false;
        return 0;
      }
      value = value << 1 | ((bytes_[at_ / 8] >> (7 - at_ % 8)) & 1u);
      ++at_;
    }
    return value;
  }
  bool flag() { return bits(1) == 1; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace tarnwick::video
