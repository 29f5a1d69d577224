/*
 * All reads go through bit(), which steps over emulation prevention bytes and latches failure in
 * ok_, so the multi-bit reads only combine its results.
 */
#include "platform/video/rbsp_reader.h"

namespace tarnwick::video {

std::uint32_t RbspReader::bit() {
  // Tested before the end check, so a closing 03 after two zero bytes is passed over, not read as
  // data.
  if (bit_ == 0 && zeros_ >= 2 && byte_ < bytes_.size() && bytes_[byte_] == 3) {
    ++byte_;
    zeros_ = 0;
  }
  if (!ok_ || byte_ >= bytes_.size()) {
    ok_ = false;
    return 0;
  }
  const std::uint32_t value = (bytes_[byte_] >> (7 - bit_)) & 1u;
  if (++bit_ == 8) {
    zeros_ = bytes_[byte_] == 0 ? zeros_ + 1 : 0;
    ++byte_;
    bit_ = 0;
  }
  return value;
}

std::uint32_t RbspReader::bits(int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 1 | bit();
  return ok_ ? value : 0;
}

void RbspReader::skip(int count) {
  for (int i = 0; i < count && ok_; ++i) bit();
}

std::uint32_t RbspReader::unsignedGolomb() {
  int leadingZeros = 0;
  while (ok_ && bit() == 0) {
    // Longer codes hold values no field takes: the data is not what it claims to be.
    if (++leadingZeros > 31) ok_ = false;
  }
  if (!ok_) return 0;
  const std::uint32_t rest = bits(leadingZeros);
  // For bits 00101, two zeros and a rest of 1 give 4 - 1 + 1 = 4.
  return ok_ ? static_cast<std::uint32_t>((std::uint64_t{1} << leadingZeros) - 1 + rest) : 0;
}

std::int64_t RbspReader::signedGolomb() {
  const std::uint32_t code = unsignedGolomb();
  // Codes 1, 2, 3, 4 become 1, -1, 2, -2; a failed read's 0 stays 0.
  return code % 2 == 1 ? static_cast<std::int64_t>(code / 2) + 1 : -static_cast<std::int64_t>(code / 2);
}

}  // namespace tarnwick::video
