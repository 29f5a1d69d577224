#include "platform/video/rbsp_reader.h"

namespace tarnwick::video {

RbspReader::RbspReader(std::span<const std::uint8_t> payload) {
  raw_.reserve(payload.size());
  int zeros = 0;
  for (const std::uint8_t byte : payload) {
    if (zeros >= 2 && byte == 3) {
      zeros = 0;
      continue;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    raw_.push_back(byte);
  }
}

std::optional<std::uint32_t> RbspReader::bits(int count) {
  if (!ok_ || count < 0 || count > 32 || bit_ + static_cast<std::size_t>(count) > raw_.size() * 8) {
    ok_ = false;
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i, ++bit_) value = value << 1 | ((raw_[bit_ / 8] >> (7 - bit_ % 8)) & 1u);
  return value;
}

std::optional<bool> RbspReader::flag() {
  const std::optional<std::uint32_t> value = bits(1);
  if (!value) return std::nullopt;
  return *value != 0;
}

bool RbspReader::skip(int count) {
  while (count > 0 && ok_) {
    const int step = count > 32 ? 32 : count;
    bits(step);
    count -= step;
  }
  return ok_;
}

std::optional<std::uint32_t> RbspReader::unsignedGolomb() {
  int leadingZeros = 0;
  for (;;) {
    const std::optional<std::uint32_t> bit = bits(1);
    if (!bit) return std::nullopt;
    if (*bit) break;
    // Longer codes hold values no field of ours takes: the data is not what it claims to be.
    if (++leadingZeros > 31) {
      ok_ = false;
      return std::nullopt;
    }
  }
  const std::optional<std::uint32_t> rest = bits(leadingZeros);
  if (!rest) return std::nullopt;
  return static_cast<std::uint32_t>((std::uint64_t{1} << leadingZeros) - 1 + *rest);
}

std::optional<std::int32_t> RbspReader::signedGolomb() {
  const std::optional<std::uint32_t> code = unsignedGolomb();
  if (!code) return std::nullopt;
  const auto magnitude = static_cast<std::int32_t>((static_cast<std::uint64_t>(*code) + 1) / 2);
  return *code % 2 ? magnitude : -magnitude;
}

}  // namespace tarnwick::video
