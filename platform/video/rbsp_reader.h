#pragma once
// Reads the fields of an H.264/HEVC NAL unit's payload bit by bit, passing over its emulation prevention bytes
// (00 00 03) as it goes, so a slice header is read without copying the slice. A read past the end fails the reader
// for good: a field of a broken unit must never pass for a value.
#include <cstdint>
#include <span>

namespace tarnwick::video {

class RbspReader {
 public:
  // `payload`: the unit after its header bytes.
  explicit RbspReader(std::span<const std::uint8_t> payload) : bytes_(payload) {}

  bool ok() const { return ok_; }
  // Bytes not yet reached, emulation prevention bytes among them.
  std::size_t bytesLeft() const { return bytes_.size() - byte_; }
  // Each returns 0 once the reader has failed.
  std::uint32_t bits(int count);
  bool flag() { return bits(1) == 1; }
  std::uint32_t unsignedGolomb();
  std::int64_t signedGolomb();
  void skip(int count);

 private:
  std::uint32_t bit();

  std::span<const std::uint8_t> bytes_;
  std::size_t byte_ = 0;
  int bit_ = 0;    // within bytes_[byte_], from the most significant
  int zeros_ = 0;  // zero bytes just passed
  bool ok_ = true;
};

}  // namespace tarnwick::video
