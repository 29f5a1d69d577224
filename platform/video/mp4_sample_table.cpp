#include "platform/video/mp4_sample_table.h"

#include <algorithm>
#include <string_view>

#include "platform/video/file_at.h"

namespace tarnwick::video {

namespace {

// A movie box or fragment larger than this is read no further.
constexpr std::uint64_t kLargestMovie = std::uint64_t{256} << 20;

std::uint64_t bigEndian(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// A composition offset as FFmpeg reads it in every version of both boxes: signed. Writers put negative offsets into
// version 0 boxes too.
std::int64_t compositionOffset(std::string_view bytes, std::size_t at) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(bigEndian(bytes, at, 4)));
}

struct Box {
  std::string_view type;
  std::string_view body;
};

// A box header at the start of `bytes`, within `room` bytes: its whole size and its header's.
struct BoxHeader {
  std::uint64_t size = 0;
  std::size_t length = 8;
};

std::optional<BoxHeader> boxHeader(std::string_view bytes, std::uint64_t room) {
  if (bytes.size() < 8) return std::nullopt;
  BoxHeader header{bigEndian(bytes, 0, 4)};
  if (header.size == 1) {
    if (bytes.size() < 16) return std::nullopt;
    header = {bigEndian(bytes, 8, 8), 16};
  } else if (header.size == 0) {
    header.size = room;  // runs to the end
  }
  if (header.size < header.length || header.size > room) return std::nullopt;
  return header;
}

// The child boxes of `bytes`, each handed to `visit` until it returns false or one does not fit.
template <typename Visit>
void forEachBox(std::string_view bytes, Visit visit) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::optional<BoxHeader> header = boxHeader(bytes.substr(at), bytes.size() - at);
    if (!header) return;
    const auto size = static_cast<std::size_t>(header->size);
    if (!visit(Box{bytes.substr(at + 4, 4), bytes.substr(at + header->length, size - header->length)})) return;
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

// The file's top-level boxes, walked by their headers, each handed to `visit` with the bytes it asks for by its type
// (none for the others) until it returns false. The walk stops where a box claims more than the file holds.
template <typename Wanted, typename Visit>
void forEachTopBox(const FileAt& file, Wanted wanted, Visit visit) {
  for (std::int64_t at = 0; at >= 0 && at < file.size();) {
    const std::string bytes = file.read(at, 16);
    const std::optional<BoxHeader> header = boxHeader(bytes, static_cast<std::uint64_t>(file.size() - at));
    if (!header) return;
    const std::string_view type = std::string_view(bytes).substr(4, 4);
    if (wanted(type)) {
      if (header->size > kLargestMovie) return;
      const std::string body = file.read(at + static_cast<std::int64_t>(header->length),
                                         static_cast<std::size_t>(header->size - header->length));
      if (!visit(type, std::string_view(body))) return;
    }
    at += static_cast<std::int64_t>(header->size);
  }
}

// The composition offsets of a track run's samples (`trun`), appended to `offsets`; false where it does not read or
// lists more samples than `mostSamples` all told.
bool appendRunOffsets(std::string_view run, std::vector<std::int64_t>& offsets, std::uint64_t mostSamples) {
  if (run.size() < 8) return false;
  const std::uint64_t flags = bigEndian(run, 1, 3);
  const std::uint64_t count = bigEndian(run, 4, 4);
  std::size_t at = 8 + ((flags & 0x1) ? 4 : 0) + ((flags & 0x4) ? 4 : 0);
  // Each sample's fields, in this order where present: duration, size, flags, composition offset.
  const std::size_t before = ((flags & 0x100) ? 4 : 0) + ((flags & 0x200) ? 4 : 0) + ((flags & 0x400) ? 4 : 0);
  const std::size_t each = before + ((flags & 0x800) ? 4 : 0);
  if (count > mostSamples - std::min<std::uint64_t>(offsets.size(), mostSamples) || at > run.size() ||
      (each > 0 && count > (run.size() - at) / each)) {
    return false;
  }
  for (std::uint64_t i = 0; i < count; ++i, at += each) {
    if (!(flags & 0x800)) {
      offsets.push_back(0);
      continue;
    }
    offsets.push_back(compositionOffset(run, at + before));
  }
  return true;
}

std::optional<std::vector<std::int64_t>> offsetsOf(std::string_view sampleTable, std::uint64_t mostSamples) {
  const std::optional<Box> sizes = child(sampleTable, "stsz");
  if (!sizes || sizes->body.size() < 12) return std::nullopt;
  const std::uint64_t count = bigEndian(sizes->body, 8, 4);
  if (count > mostSamples) return std::nullopt;
  std::vector<std::int64_t> offsets;
  offsets.reserve(static_cast<std::size_t>(count));
  const std::optional<Box> composition = child(sampleTable, "ctts");
  if (!composition) return std::vector<std::int64_t>(static_cast<std::size_t>(count), 0);
  const std::string_view body = composition->body;
  if (body.size() < 8) return std::nullopt;
  const std::uint64_t entries = bigEndian(body, 4, 4);
  if (entries > (body.size() - 8) / 8) return std::nullopt;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::size_t at = 8 + static_cast<std::size_t>(i) * 8;
    const std::uint64_t run = bigEndian(body, at, 4);
    const std::int64_t offset = compositionOffset(body, at + 4);
    if (run > count - offsets.size()) return std::nullopt;
    offsets.insert(offsets.end(), static_cast<std::size_t>(run), offset);
  }
  if (offsets.size() != count) return std::nullopt;
  return offsets;
}

bool isTrack(std::string_view header, std::size_t idAt, int trackId) {
  return header.size() >= idAt + 4 && bigEndian(header, idAt, 4) == static_cast<std::uint64_t>(trackId);
}

// The sample table (`stbl`) of track `trackId` in a movie box's body, and whether the track is there at all.
struct TrackTable {
  bool trackFound = false;
  std::optional<Box> table;
};

TrackTable trackTable(std::string_view movie, int trackId) {
  TrackTable found;
  forEachBox(movie, [&](const Box& track) {
    if (track.type != "trak") return true;
    const std::optional<Box> header = child(track.body, "tkhd");
    // The track's id follows the version's creation and modification times.
    if (!header || header->body.empty() || !isTrack(header->body, header->body[0] == 1 ? 20 : 12, trackId)) {
      return true;
    }
    const std::optional<Box> media = child(track.body, "mdia");
    const std::optional<Box> information = media ? child(media->body, "minf") : std::nullopt;
    found = {true, information ? child(information->body, "stbl") : std::nullopt};
    return false;
  });
  return found;
}

// Where the samples a table holds (`stsz`) end by its decoding times (`stts`), as the demuxer times them: a time
// table that counts more samples than the table holds says nothing of those, and one that counts fewer lends the
// rest its last duration. Absent where they do not read.
std::optional<std::uint64_t> decodingEndOf(std::string_view sampleTable) {
  const std::optional<Box> times = child(sampleTable, "stts");
  const std::optional<Box> sizes = child(sampleTable, "stsz");
  if (!times || times->body.size() < 8 || !sizes || sizes->body.size() < 12) return std::nullopt;
  const std::string_view body = times->body;
  const std::uint64_t entries = bigEndian(body, 4, 4);
  if (entries > (body.size() - 8) / 8) return std::nullopt;
  std::uint64_t left = bigEndian(sizes->body, 8, 4);
  std::uint64_t end = 0, duration = 0;
  const auto add = [&](std::uint64_t count) {
    if (duration != 0 && count > (UINT64_MAX - end) / duration) return false;
    end += count * duration;
    left -= count;
    return true;
  };
  for (std::uint64_t i = 0; i < entries && left > 0; ++i) {
    const std::size_t at = 8 + static_cast<std::size_t>(i) * 8;
    duration = bigEndian(body, at + 4, 4);
    if (!add(std::min(bigEndian(body, at, 4), left))) return std::nullopt;
  }
  if (left > 0 && !add(left)) return std::nullopt;
  return end;
}

// The bytes of each chunk of a sample table, in the order of their offsets; absent where its tables do not read or
// disagree.
std::optional<std::vector<Mp4Bytes>> chunksOf(std::string_view sampleTable, std::uint64_t fileSize) {
  const std::optional<Box> sizes = child(sampleTable, "stsz");
  const std::optional<Box> toChunk = child(sampleTable, "stsc");
  std::optional<Box> offsets = child(sampleTable, "stco");
  const bool wide = !offsets;
  if (wide) offsets = child(sampleTable, "co64");
  if (!sizes || !toChunk || !offsets || sizes->body.size() < 12 || toChunk->body.size() < 8 ||
      offsets->body.size() < 8) {
    return std::nullopt;
  }
  const std::string_view sizeBody = sizes->body, chunkBody = toChunk->body, offsetBody = offsets->body;
  const std::uint64_t sameSize = bigEndian(sizeBody, 4, 4), samples = bigEndian(sizeBody, 8, 4);
  const std::uint64_t chunks = bigEndian(offsetBody, 4, 4), runs = bigEndian(chunkBody, 4, 4);
  const std::size_t offsetWidth = wide ? 8 : 4;
  // Every chunk and sample holds a byte at least: larger counts are no table a muxer wrote.
  if (chunks > (offsetBody.size() - 8) / offsetWidth || runs > (chunkBody.size() - 8) / 12 || samples > fileSize ||
      (sameSize == 0 && samples > (sizeBody.size() - 12) / 4)) {
    return std::nullopt;
  }
  std::vector<Mp4Bytes> found;
  found.reserve(static_cast<std::size_t>(chunks));
  std::uint64_t sample = 0;
  for (std::uint64_t run = 0; run < runs; ++run) {
    const std::size_t at = 8 + static_cast<std::size_t>(run) * 12;
    const std::uint64_t first = bigEndian(chunkBody, at, 4), perChunk = bigEndian(chunkBody, at + 4, 4);
    const std::uint64_t next = run + 1 < runs ? bigEndian(chunkBody, at + 12, 4) : chunks + 1;
    if (first == 0 || next <= first || next > chunks + 1) return std::nullopt;
    for (std::uint64_t chunk = first; chunk < next; ++chunk) {
      if (perChunk > samples - sample) return std::nullopt;
      std::uint64_t bytes = 0;
      if (sameSize != 0) {
        if (perChunk > fileSize / sameSize) return std::nullopt;
        bytes = perChunk * sameSize;
        sample += perChunk;
      } else {
        for (std::uint64_t i = 0; i < perChunk; ++i, ++sample) {
          bytes += bigEndian(sizeBody, 12 + static_cast<std::size_t>(sample) * 4, 4);
        }
      }
      const std::uint64_t start = bigEndian(offsetBody, 8 + static_cast<std::size_t>(chunk - 1) * offsetWidth,
                                            offsetWidth);
      if (start > fileSize || bytes > fileSize) return std::nullopt;
      if (bytes > 0) found.push_back({static_cast<std::int64_t>(start), static_cast<std::int64_t>(start + bytes)});
    }
  }
  if (sample != samples) return std::nullopt;
  std::ranges::sort(found, {}, &Mp4Bytes::start);
  return found;
}

}  // namespace

std::optional<std::vector<Mp4Bytes>> mp4SampleTableChunks(const std::string& path, int trackId) {
  const FileAt file(path);
  std::optional<std::vector<Mp4Bytes>> chunks;
  const auto wanted = [](std::string_view type) { return type == "moov"; };
  forEachTopBox(file, wanted, [&](std::string_view, std::string_view body) {
    const TrackTable found = trackTable(body, trackId);
    if (found.table) chunks = chunksOf(found.table->body, static_cast<std::uint64_t>(std::max<std::int64_t>(file.size(), 0)));
    return false;
  });
  return chunks;
}

std::optional<std::uint64_t> mp4SampleTableEnd(const std::string& path, int trackId) {
  const FileAt file(path);
  std::optional<std::uint64_t> end;
  const auto wanted = [](std::string_view type) { return type == "moov"; };
  forEachTopBox(file, wanted, [&](std::string_view, std::string_view body) {
    const TrackTable found = trackTable(body, trackId);
    if (found.table) end = decodingEndOf(found.table->body);
    return false;
  });
  return end;
}

std::int64_t mp4TableDecodingShift(const std::string& path, int trackId) {
  const FileAt file(path);
  std::int64_t shift = 0;
  const auto wanted = [](std::string_view type) { return type == "moov"; };
  forEachTopBox(file, wanted, [&](std::string_view, std::string_view body) {
    const TrackTable found = trackTable(body, trackId);
    const std::optional<Box> composition = found.table ? child(found.table->body, "ctts") : std::nullopt;
    if (!composition || composition->body.size() < 8) return false;
    const std::string_view table = composition->body;
    const std::uint64_t entries = bigEndian(table, 4, 4);
    if (entries > (table.size() - 8) / 8) return false;
    // The demuxer leaves the last two entries out, and drops a table whose offsets run past 2^28 ticks.
    constexpr std::int64_t kLargestOffset = std::int64_t{1} << 28;
    for (std::uint64_t i = 0; i + 2 < entries; ++i) {
      const std::int64_t offset = compositionOffset(table, 8 + static_cast<std::size_t>(i) * 8 + 4);
      if (offset > kLargestOffset || offset < -kLargestOffset) {
        shift = 0;
        return false;
      }
      shift = std::max(shift, -offset);
    }
    return false;
  });
  return shift;
}

std::optional<std::vector<std::int64_t>> mp4CompositionOffsets(const std::string& path, int trackId) {
  const FileAt file(path);
  // Every sample holds at least a byte of data: a table that lists more samples than the file has bytes is none a
  // muxer wrote, and building it would take the memory a hostile file asks for.
  const auto mostSamples = static_cast<std::uint64_t>(std::max<std::int64_t>(file.size(), 0));
  const auto wanted = [](std::string_view type) { return type == "moov" || type == "moof"; };
  std::optional<std::vector<std::int64_t>> offsets;
  bool readable = true;
  forEachTopBox(file, wanted, [&](std::string_view type, std::string_view body) {
    if (type == "moov") {
      const TrackTable found = trackTable(body, trackId);
      if (found.trackFound) {
        offsets = found.table ? offsetsOf(found.table->body, mostSamples) : std::nullopt;
        readable = offsets.has_value();
      }
      return readable;
    }
    // A movie fragment: its track runs list the samples that follow the movie box's, in decoding order.
    if (!offsets) return readable = false;
    forEachBox(body, [&](const Box& fragment) {
      if (fragment.type != "traf") return true;
      const std::optional<Box> header = child(fragment.body, "tfhd");
      if (!header || !isTrack(header->body, 4, trackId)) return true;
      forEachBox(fragment.body, [&](const Box& run) {
        if (run.type == "trun" && !appendRunOffsets(run.body, *offsets, mostSamples)) readable = false;
        return readable;
      });
      return readable;
    });
    return readable;
  });
  if (!readable) return std::nullopt;
  return offsets;
}

}  // namespace tarnwick::video
