/*
 * Makes, reads, writes and hashes 16-byte identifiers. parse and uuidString mirror each other:
 * both go through the bytes in order, high hex digit first, with hyphens at the same four places.
 * random fills the bytes first and then overwrites the six bits that mark version and variant, so
 * that order must stay.
 */
#include "platform/util/uuid.h"

#include <random>

namespace tarnwick {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

UUID UUID::random() {
  // One random_device per thread: it reads the kernel's entropy source, so ids are unpredictable across processes.
  thread_local std::random_device device;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t word = device();
    for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
  // The masks keep the other bits random: 0xFF becomes 0x4F here and 0xBF in byte 8.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return UUID(bytes);
}

std::optional<UUID> UUID::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (isHyphenPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int high = hexValue(text[i]);
    // The groups have 8, 4, 4, 4 and 12 digits, so the last pair starts at index 34 and i + 1
    // stays inside the text.
    const int low = hexValue(text[i + 1]);
    if (high < 0 || low < 0 || isHyphenPosition(i + 1)) return std::nullopt;
    bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  return UUID(bytes);
}

std::string UUID::uuidString() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // At two digits a byte, the hyphen before byte 4 lands at index 8 and the one before byte 6 at
    // 13.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kDigits[bytes_[i] >> 4];
    out += kDigits[bytes_[i] & 0x0F];
  }
  return out;
}

}  // namespace tarnwick

std::size_t std::hash<tarnwick::UUID>::operator()(const tarnwick::UUID& id) const noexcept {
  std::size_t h = 1469598103934665603ull;  // FNV-1a
  for (std::uint8_t b : id.bytes()) h = (h ^ b) * 1099511628211ull;
  return h;
}
