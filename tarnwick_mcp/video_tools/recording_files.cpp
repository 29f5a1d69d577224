/*
 * Reads small recording files whole and turns their bytes into plain values, with a failure coming
 * back as an empty result or false. The pid and log readers share one path: load all bytes, check
 * the UTF-8, then trim. The MP4 check instead takes the file's size first and hops from box header
 * to box header, so the media data is never loaded.
 */
#include "tarnwick_mcp/video_tools/recording_files.h"

#include "TarnwickCore/validation/unicode_text.h"
#include "platform/json/json.h"

#include <array>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

namespace tarnwick {
namespace {

// An empty file gives an empty string, not nullopt; readProcessID then rejects it for having no
// digits.
std::optional<std::string> readWhole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// The bytes 00 00 01 18 give 280. A count above 8 would shift the leading bytes out.
std::uint64_t bigEndian(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

std::optional<std::int32_t> readProcessID(const std::filesystem::path& file) {
  const auto bytes = readWhole(file);
  if (!bytes || !json::isValidUTF8(*bytes)) return std::nullopt;
  const std::string text = unicode::trimmedWhitespaceAndNewlines(*bytes);
  std::size_t index = 0;
  bool negative = false;
  if (index < text.size() && (text[index] == '+' || text[index] == '-')) negative = text[index++] == '-';
  if (index == text.size()) return std::nullopt;
  std::int64_t magnitude = 0;
  for (; index < text.size(); ++index) {
    const char c = text[index];
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is. The
    // extra 1 lets -2147483648 through; +2147483648 also gets past here and is refused by the
    // range check below.
    if (magnitude > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

std::optional<std::int64_t> fileSizeBytes(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  const auto size = std::filesystem::file_size(file, error);
  if (error) return std::nullopt;
  return static_cast<std::int64_t>(size);
}

std::string recordingLogText(const std::filesystem::path& file) {
  const auto bytes = readWhole(file);
  if (!bytes || !json::isValidUTF8(*bytes)) return {};
  return unicode::trimmedWhitespaceAndNewlines(*bytes);
}

bool isFinishedMP4(const std::filesystem::path& file) {
  const auto size = fileSizeBytes(file);
  if (!size || *size <= 0) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const auto end = static_cast<std::uint64_t>(*size);
  std::uint64_t offset = 0;
  bool movieIndex = false;
  while (offset < end) {
    if (end - offset < 8) return false;
    std::array<unsigned char, 16> header{};
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(reinterpret_cast<char*>(header.data()), 8)) return false;
    std::uint64_t boxSize = bigEndian(header.data(), 4);
    const std::string type(reinterpret_cast<const char*>(header.data() + 4), 4);
    if (boxSize == 1) {  // a 64-bit size follows the type
      // The stream already stands just past the first 8 bytes, so this read needs no seek.
      if (end - offset < 16 || !in.read(reinterpret_cast<char*>(header.data() + 8), 8)) return false;
      boxSize = bigEndian(header.data() + 8, 8);
      // The size counts its own 16-byte header; a smaller one, such as 0, could keep the walk from
      // advancing.
      if (boxSize < 16) return false;
    } else if (boxSize == 0) {  // the box runs to the end of the file
      boxSize = end - offset;
    } else if (boxSize < 8) {
      return false;
    }
    // Compared with the bytes left, because offset + boxSize could wrap around for a huge 64-bit
    // size.
    if (boxSize > end - offset) return false;  // cut short
    if (type == "moov") movieIndex = true;
    offset += boxSize;
  }
  return movieIndex;
}

}  // namespace tarnwick
