#pragma once
// The OBUs of AV1 data in the low-overhead format that MP4, Matroska and WebM carry (each OBU with its size).
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwick::video::av1 {

constexpr int kSequenceHeaderObu = 1, kFrameHeaderObu = 3, kFrameObu = 6;

// Calls `visit` with the type and payload of each OBU of `data` until it returns false; false when the chain breaks
// before that (a forbidden bit, a size past the data's end). An OBU without a size runs to the end.
template <class Visit>
bool forEachObu(std::span<const std::uint8_t> data, Visit visit) {
  std::size_t at = 0;
  while (at < data.size()) {
    const std::uint8_t header = data[at];
    if (header & 0x80) return false;
    std::size_t headerSize = header & 0x04 ? 2 : 1;  // an extension byte
    if (headerSize > data.size() - at) return false;
    std::size_t size = data.size() - at - headerSize;
    if (header & 0x02) {
      // leb128: seven bits a byte, least significant first, at most eight bytes.
      std::uint64_t value = 0;
      std::size_t length = 0;
      for (;;) {
        if (length == 8 || at + headerSize + length >= data.size()) return false;
        const std::uint8_t byte = data[at + headerSize + length];
        value |= std::uint64_t{byte & 0x7fu} << (7 * length);
        ++length;
        if (!(byte & 0x80)) break;
      }
      headerSize += length;
      if (value > data.size() - at - headerSize) return false;
      size = static_cast<std::size_t>(value);
    }
    if (!visit(header >> 3 & 0xf, data.subspan(at + headerSize, size))) return true;
    at += headerSize + size;
  }
  return true;
}

}  // namespace tarnwick::video::av1
