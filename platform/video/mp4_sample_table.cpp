#include "platform/video/mp4_sample_table.h"

#include <string_view>

#include "platform/video/file_at.h"

namespace tarnwick::video {

namespace {

// More samples than this in one track is no table a muxer wrote for a file we can read.
constexpr std::uint64_t kMostSamples = std::uint64_t{1} << 26;
// A movie box larger than this is read no further.
constexpr std::uint64_t kLargestMovie = std::uint64_t{256} << 20;

std::uint64_t bigEndian(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

struct Box {
  std::string_view type;
  std::string_view body;
};

// The child boxes of `bytes`, each handed to `visit` until it returns false or one does not fit.
template <typename Visit>
void forEachBox(std::string_view bytes, Visit visit) {
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    std::uint64_t size = bigEndian(bytes, at, 4);
    std::size_t header = 8;
    if (size == 1) {
      if (at + 16 > bytes.size()) return;
      size = bigEndian(bytes, at + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = bytes.size() - at;
    }
    if (size < header || size > bytes.size() - at) return;
    if (!visit(Box{bytes.substr(at + 4, 4), bytes.substr(at + header, size - header)})) return;
    at += size;
  }
}

std::optional<Box> child(std::string_view bytes, std::string_view type) {
  std::optional<Box> found;
  forEachBox(bytes, [&](const Box& box) {
    if (box.type == type) found = box;
    return !found;
  });
  return found;
}

// The movie box, walked to by the top-level boxes' headers.
std::optional<std::string> movieBox(const FileAt& file) {
  for (std::int64_t at = 0; at >= 0 && at + 8 <= file.size();) {
    const std::string header = file.read(at, 16);
    if (header.size() < 8) return std::nullopt;
    std::uint64_t size = bigEndian(header, 0, 4);
    std::uint64_t headerSize = 8;
    if (size == 1) {
      if (header.size() < 16) return std::nullopt;
      size = bigEndian(header, 8, 8);
      headerSize = 16;
    } else if (size == 0) {
      size = static_cast<std::uint64_t>(file.size() - at);
    }
    if (size < headerSize) return std::nullopt;
    if (std::string_view(header).substr(4, 4) == "moov") {
      if (size > kLargestMovie || static_cast<std::int64_t>(size) > file.size() - at) return std::nullopt;
      return file.read(at + static_cast<std::int64_t>(headerSize), static_cast<std::size_t>(size - headerSize));
    }
    at += static_cast<std::int64_t>(size);
  }
  return std::nullopt;
}

std::optional<std::vector<std::int64_t>> offsetsOf(std::string_view sampleTable) {
  const std::optional<Box> sizes = child(sampleTable, "stsz");
  if (!sizes || sizes->body.size() < 12) return std::nullopt;
  const std::uint64_t count = bigEndian(sizes->body, 8, 4);
  if (count > kMostSamples) return std::nullopt;
  std::vector<std::int64_t> offsets;
  offsets.reserve(static_cast<std::size_t>(count));
  const std::optional<Box> composition = child(sampleTable, "ctts");
  if (!composition) return std::vector<std::int64_t>(static_cast<std::size_t>(count), 0);
  const std::string_view body = composition->body;
  if (body.size() < 8) return std::nullopt;
  const bool signedOffsets = body[0] != 0;  // version 1
  const std::uint64_t entries = bigEndian(body, 4, 4);
  if (entries > (body.size() - 8) / 8) return std::nullopt;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::size_t at = 8 + static_cast<std::size_t>(i) * 8;
    const std::uint64_t run = bigEndian(body, at, 4);
    const auto raw = static_cast<std::uint32_t>(bigEndian(body, at + 4, 4));
    // Version 0 writers put negative offsets in too; FFmpeg reads both as signed.
    const std::int64_t offset = signedOffsets || raw >= 0x80000000u ? static_cast<std::int32_t>(raw) : raw;
    if (run > count - offsets.size()) return std::nullopt;
    offsets.insert(offsets.end(), static_cast<std::size_t>(run), offset);
  }
  if (offsets.size() != count) return std::nullopt;
  return offsets;
}

}  // namespace

std::optional<std::vector<std::int64_t>> mp4CompositionOffsets(const std::string& path, int trackId) {
  const FileAt file(path);
  const std::optional<std::string> movie = movieBox(file);
  if (!movie) return std::nullopt;
  std::optional<std::vector<std::int64_t>> found;
  forEachBox(*movie, [&](const Box& track) {
    if (track.type != "trak") return true;
    const std::optional<Box> header = child(track.body, "tkhd");
    if (!header || header->body.empty()) return true;
    // The track's id follows the version's creation and modification times.
    const std::size_t idAt = header->body[0] == 1 ? 20 : 12;
    if (header->body.size() < idAt + 4 || bigEndian(header->body, idAt, 4) != static_cast<std::uint64_t>(trackId)) {
      return true;
    }
    const std::optional<Box> media = child(track.body, "mdia");
    const std::optional<Box> information = media ? child(media->body, "minf") : std::nullopt;
    const std::optional<Box> table = information ? child(information->body, "stbl") : std::nullopt;
    if (table) found = offsetsOf(table->body);
    return false;
  });
  return found;
}

}  // namespace tarnwick::video
