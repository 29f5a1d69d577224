#include "platform/video/container_account.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <string_view>

#include "platform/video/far_fragments.h"
#include "platform/video/file_at.h"
#include "platform/video/gap_judge.h"
#include "platform/video/mp4_sample_table.h"
#include "platform/video/tick_math.h"

namespace tarnwick::video {

namespace {

bool isMatroska(const AVFormatContext& format) {
  return format.iformat && std::string_view(format.iformat->name).find("matroska") != std::string_view::npos;
}

bool isMp4(const AVFormatContext& format) {
  return format.iformat && std::string_view(format.iformat->name).find("mp4") != std::string_view::npos;
}

bool isAvi(const AVFormatContext& format) { return format.iformat && std::string_view(format.iformat->name) == "avi"; }

// Room for the EBML header and the Segment's own header, which a muxer writes in the first few dozen bytes.
constexpr std::size_t kOpeningBytes = 4096;

std::string openingBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes(kOpeningBytes, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
  return bytes;
}

// One EBML variable-length number at `at`: its value (without the length marker when `isSize`) and length.
struct EbmlNumber {
  std::uint64_t value = 0;
  int length = 0;
  bool allOnes = false;  // a size of this form means "unknown"
};

std::optional<EbmlNumber> readEbmlNumber(const std::string& bytes, std::size_t at, bool isSize) {
  if (at >= bytes.size()) return std::nullopt;
  const auto first = static_cast<unsigned char>(bytes[at]);
  int length = 1;
  while (length <= 8 && !(first & (0x80 >> (length - 1)))) ++length;
  if (length > 8 || at + static_cast<std::size_t>(length) > bytes.size()) return std::nullopt;
  EbmlNumber number;
  number.length = length;
  const unsigned marker = 0x80u >> (length - 1);
  std::uint64_t value = isSize ? (first & (marker - 1)) : first;
  std::uint64_t ones = marker - 1;
  for (int i = 1; i < length; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    ones = (ones << 8) | 0xFF;
  }
  number.value = value;
  number.allOnes = isSize && value == ones;
  return number;
}

// An ISO BMFF box header at the reader's position: its type and its whole size (0 when it runs to the end).
struct BoxHeader {
  std::array<char, 4> type{};
  std::uint64_t size = 0;
  std::uint64_t headerSize = 8;
};

std::optional<BoxHeader> readBoxHeader(std::ifstream& file) {
  std::array<unsigned char, 16> bytes{};
  if (!file.read(reinterpret_cast<char*>(bytes.data()), 8)) return std::nullopt;
  BoxHeader header;
  header.size = std::uint64_t{bytes[0]} << 24 | std::uint64_t{bytes[1]} << 16 | std::uint64_t{bytes[2]} << 8 | bytes[3];
  std::copy_n(bytes.begin() + 4, 4, header.type.begin());
  if (header.size == 1) {
    if (!file.read(reinterpret_cast<char*>(bytes.data() + 8), 8)) return std::nullopt;
    header.size = 0;
    for (int i = 8; i < 16; ++i) header.size = header.size << 8 | bytes[static_cast<std::size_t>(i)];
    header.headerSize = 16;
  }
  if (header.size != 0 && header.size < header.headerSize) return std::nullopt;
  return header;
}

constexpr const char* kBoxChainBroken =
    "the file's structure breaks there: a box claims more bytes than the file holds, and the data after it cannot be "
    "read";

bool isType(const BoxHeader& header, std::string_view type) {
  return std::string_view(header.type.data(), 4) == type;
}


// A scan for where a structure resumes reads this much at a time: a fragment or a Cluster or two, so a scan that
// finds one soon reads little.
constexpr std::size_t kScanChunk = std::size_t{1} << 20;

// The first offset at or after `from` where one of `marks` starts and `fits` accepts it.
template <class Fits>
std::optional<std::int64_t> scanFor(const FileAt& file, std::int64_t from, std::initializer_list<std::string_view> marks,
                                    Fits fits) {
  constexpr std::size_t kOverlap = 8;  // longer than any mark, so one split across two chunks is still found
  for (std::int64_t at = from; at < file.size(); at += static_cast<std::int64_t>(kScanChunk - kOverlap)) {
    const std::string chunk = file.read(at, kScanChunk);
    std::optional<std::int64_t> found;
    for (const std::string_view mark : marks) {
      for (std::size_t hit = chunk.find(mark); hit != std::string::npos; hit = chunk.find(mark, hit + 1)) {
        const std::int64_t where = at + static_cast<std::int64_t>(hit);
        if (found && where >= *found) break;
        if (fits(where)) {
          found = where;
          break;
        }
      }
    }
    if (found) return found;
    if (chunk.size() < kScanChunk) break;
  }
  return std::nullopt;
}

std::optional<BoxHeader> boxHeaderAt(const FileAt& file, std::int64_t at) {
  const std::string bytes = file.read(at, 16);
  if (bytes.size() < 8) return std::nullopt;
  BoxHeader header;
  for (int i = 0; i < 4; ++i) header.size = header.size << 8 | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  std::copy_n(bytes.begin() + 4, 4, header.type.begin());
  if (header.size == 1) {
    if (bytes.size() < 16) return std::nullopt;
    header.size = 0;
    for (std::size_t i = 8; i < 16; ++i) header.size = header.size << 8 | static_cast<unsigned char>(bytes[i]);
    header.headerSize = 16;
  }
  return header;
}

// The boxes that stand at the top of a fragmented MP4 after its movie box.
constexpr std::string_view kTopLevelBoxes[] = {"moof", "mdat", "free", "skip", "mfra", "styp", "sidx",
                                              "ssix", "emsg", "prft", "uuid", "meta", "moov"};

bool isTopLevelBox(const BoxHeader& header) {
  return std::ranges::find(kTopLevelBoxes, std::string_view(header.type.data(), 4)) != std::end(kTopLevelBoxes);
}

// A known top-level box at `at` that fits in the file, followed by the file's end or by another such box: two
// headers in a row that agree are no accident of frame data.
bool boxChainResumesAt(const FileAt& file, std::int64_t at) {
  const std::optional<BoxHeader> box = boxHeaderAt(file, at);
  if (!box || !isTopLevelBox(*box) || box->size < box->headerSize) return false;
  const std::int64_t end = at + static_cast<std::int64_t>(box->size);
  if (box->size > static_cast<std::uint64_t>(file.size()) || end > file.size()) return false;
  if (end == file.size()) return true;
  const std::optional<BoxHeader> next = boxHeaderAt(file, end);
  return next && isTopLevelBox(*next) && (next->size == 0 || next->size >= next->headerSize);
}
}  // namespace

namespace {

struct MatroskaSegment {
  std::int64_t dataStart = 0;  // its first child
  std::int64_t end = 0;
};

std::optional<MatroskaSegment> matroskaSegment(const std::string& bytes) {
  constexpr std::uint64_t kEbmlHeader = 0x1A45DFA3, kSegment = 0x18538067;
  std::size_t at = 0;
  const auto headerId = readEbmlNumber(bytes, at, false);
  if (!headerId || headerId->value != kEbmlHeader) return std::nullopt;
  at += static_cast<std::size_t>(headerId->length);
  const auto headerSize = readEbmlNumber(bytes, at, true);
  if (!headerSize || headerSize->allOnes) return std::nullopt;
  at += static_cast<std::size_t>(headerSize->length) + headerSize->value;
  const auto segmentId = readEbmlNumber(bytes, at, false);
  if (!segmentId || segmentId->value != kSegment) return std::nullopt;
  at += static_cast<std::size_t>(segmentId->length);
  const auto segmentSize = readEbmlNumber(bytes, at, true);
  if (!segmentSize || segmentSize->allOnes) return std::nullopt;
  const std::size_t dataStart = at + static_cast<std::size_t>(segmentSize->length);
  return MatroskaSegment{static_cast<std::int64_t>(dataStart), static_cast<std::int64_t>(dataStart + segmentSize->value)};
}

constexpr std::uint64_t kCluster = 0x1F43B675, kSeekHead = 0x114D9B74, kCues = 0x1C53BB6B, kTags = 0x1254C367,
                        kChapters = 0x1043A770, kAttachments = 0x1941A469, kInfo = 0x1549A966, kTracks = 0x1654AE6B,
                        kVoid = 0xEC, kCrc32 = 0xBF;
// Elements that hold no frame and that a muxer writes after the Clusters.
constexpr std::uint64_t kAfterFrames[] = {kCues, kTags, kChapters, kAttachments};
constexpr std::uint64_t kSegmentChildren[] = {kCluster, kSeekHead, kCues,   kTags, kChapters,
                                              kAttachments, kInfo, kTracks, kVoid, kCrc32};

struct EbmlElement {
  std::uint64_t id = 0;
  std::int64_t dataStart = 0;
  std::optional<std::int64_t> end;  // absent for an unknown size
};

std::optional<EbmlElement> ebmlElementAt(const std::string& bytes, std::size_t at, std::int64_t offset) {
  const auto id = readEbmlNumber(bytes, at, false);
  if (!id || id->length > 4) return std::nullopt;
  const auto size = readEbmlNumber(bytes, at + static_cast<std::size_t>(id->length), true);
  if (!size) return std::nullopt;
  EbmlElement element;
  element.id = id->value;
  element.dataStart = offset + static_cast<std::int64_t>(at) + id->length + size->length;
  if (!size->allOnes) element.end = element.dataStart + static_cast<std::int64_t>(size->value);
  return element;
}

// A Cluster header at `at` whose first child is its timestamp (after a checksum): an ID in frame data is not one.
bool clusterStartsAt(const FileAt& file, std::int64_t at) {
  // A Cluster's ID and size, a checksum, and its timestamp's ID and size: at most 4 + 8 + 6 + 9 bytes.
  const std::string bytes = file.read(at, 32);
  const std::optional<EbmlElement> cluster = ebmlElementAt(bytes, 0, at);
  if (!cluster || cluster->id != kCluster) return false;
  std::size_t child = static_cast<std::size_t>(cluster->dataStart - at);
  std::optional<EbmlElement> first = ebmlElementAt(bytes, child, at);
  if (first && first->id == kCrc32 && first->end) {
    child = static_cast<std::size_t>(*first->end - at);
    first = ebmlElementAt(bytes, child, at);
  }
  constexpr std::uint64_t kTimestamp = 0xE7;
  return first && first->id == kTimestamp;
}

// The positions a SeekHead names, from the Segment's first child.
std::vector<std::int64_t> seekPositions(const FileAt& file, const EbmlElement& seekHead) {
  constexpr std::uint64_t kSeek = 0x4DBB, kSeekPosition = 0x53AC;
  std::vector<std::int64_t> positions;
  if (!seekHead.end) return positions;
  const std::string bytes = file.read(seekHead.dataStart, static_cast<std::size_t>(*seekHead.end - seekHead.dataStart));
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::optional<EbmlElement> seek = ebmlElementAt(bytes, at, 0);
    if (!seek || !seek->end || *seek->end > static_cast<std::int64_t>(bytes.size())) break;
    for (auto child = static_cast<std::size_t>(seek->dataStart); seek->id == kSeek && child < static_cast<std::size_t>(*seek->end);) {
      const std::optional<EbmlElement> field = ebmlElementAt(bytes, child, 0);
      if (!field || !field->end || *field->end > *seek->end) break;
      if (field->id == kSeekPosition && *field->end - field->dataStart <= 8) {
        std::int64_t value = 0;
        for (auto i = static_cast<std::size_t>(field->dataStart); i < static_cast<std::size_t>(*field->end); ++i) {
          value = value << 8 | static_cast<unsigned char>(bytes[i]);
        }
        positions.push_back(value);
      }
      child = static_cast<std::size_t>(*field->end);
    }
    at = static_cast<std::size_t>(*seek->end);
  }
  return positions;
}

// A top-level element of the Segment at `at`; absent where the bytes there start none (bytes lost from the middle).
std::optional<EbmlElement> segmentChildAt(const FileAt& file, std::int64_t at) {
  // An ID of at most 4 bytes and a size of at most 8.
  std::optional<EbmlElement> element = ebmlElementAt(file.read(at, 12), 0, at);
  if (!element || std::ranges::find(kSegmentChildren, element->id) == std::end(kSegmentChildren)) return std::nullopt;
  return element;
}

// Where the elements resume after bytes lost from the middle at `at`: the next Cluster.
std::optional<std::int64_t> clusterResumingAfter(const FileAt& file, std::int64_t at) {
  return scanFor(file, at + 1, {std::string_view("\x1F\x43\xB6\x75", 4)},
                 [&](std::int64_t where) { return clusterStartsAt(file, where); });
}

}  // namespace

std::optional<std::int64_t> matroskaSegmentEnd(const std::string& bytes) {
  const std::optional<MatroskaSegment> segment = matroskaSegment(bytes);
  if (!segment) return std::nullopt;
  return segment->end;
}

namespace {

// The Cluster whose bytes hold `position`, walking the Segment's elements from its start by their sizes, and past
// bytes lost from the middle to the next Cluster where `breaks` says so. Its end is its declared one, past the
// file's where the file is cut inside it, and the Segment's for a Cluster of unknown size.
struct ClusterWalked {
  ByteRange bytes;
  bool sizeKnown = true;
};

enum class Breaks { pass, stop };

std::optional<ClusterWalked> clusterHolding(const FileAt& file, const MatroskaSegment& segment, std::int64_t position,
                                            Breaks breaks) {
  if (file.size() <= 0 || position < segment.dataStart) return std::nullopt;
  const std::int64_t dataEnd = std::min(file.size(), segment.end);
  for (std::int64_t at = segment.dataStart; at <= position && at < dataEnd;) {
    const std::optional<EbmlElement> element = segmentChildAt(file, at);
    if (!element) {
      if (breaks == Breaks::stop) return std::nullopt;
      const std::optional<std::int64_t> resumes = clusterResumingAfter(file, at);
      if (!resumes) return std::nullopt;
      at = *resumes;
      continue;
    }
    if (!element->end) {
      if (element->id != kCluster) return std::nullopt;
      return ClusterWalked{{at, segment.end}, false};
    }
    if (element->id == kCluster && position < *element->end) return ClusterWalked{{at, *element->end}};
    at = *element->end;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> matroskaClusterEndHolding(const std::string& path, std::int64_t position) {
  const std::optional<MatroskaSegment> segment = matroskaSegment(openingBytes(path));
  if (!segment) return std::nullopt;
  // The elements before the damage chain by their sizes; past where the chain breaks nothing is told.
  const std::optional<ClusterWalked> cluster = clusterHolding(FileAt(path), *segment, position, Breaks::stop);
  if (!cluster) return std::nullopt;
  return cluster->bytes.end;
}

std::optional<ByteRange> matroskaClusterHolding(const std::string& path, std::int64_t position) {
  const std::optional<MatroskaSegment> segment = matroskaSegment(openingBytes(path));
  if (!segment) return std::nullopt;
  const std::optional<ClusterWalked> cluster = clusterHolding(FileAt(path), *segment, position, Breaks::pass);
  if (!cluster) return std::nullopt;
  return cluster->bytes;
}

std::optional<ByteRange> matroskaWholeClusterHolding(const std::string& path, std::int64_t position) {
  const std::optional<MatroskaSegment> segment = matroskaSegment(openingBytes(path));
  if (!segment) return std::nullopt;
  const FileAt file(path);
  const std::optional<ClusterWalked> cluster = clusterHolding(file, *segment, position, Breaks::stop);
  if (!cluster || !cluster->sizeKnown) return std::nullopt;
  // Whole: the data ends right after it, or another element of the Segment starts there.
  const std::int64_t dataEnd = std::min(file.size(), segment->end);
  const std::int64_t end = cluster->bytes.end;
  const bool whole = end == dataEnd || (end < dataEnd && segmentChildAt(file, end));
  return whole ? std::optional(cluster->bytes) : std::nullopt;
}

bool matroskaFramesWhole(const std::string& path) {
  const std::optional<MatroskaSegment> segment = matroskaSegment(openingBytes(path));
  const FileAt file(path);
  if (!segment || file.size() <= 0) return false;
  const std::int64_t fileEnd = std::min(file.size(), segment->end);
  std::vector<std::int64_t> named;  // where the SeekHeads say elements start, in file bytes
  bool clusterSeen = false;
  std::int64_t at = segment->dataStart;
  while (at < fileEnd) {
    const std::optional<EbmlElement> element = segmentChildAt(file, at);
    if (!element) {
      // Bytes lost from the middle: the elements resume at the next Cluster; none after it leaves the frames
      // before it whole, unless the file ends inside the element that was cut.
      const std::optional<std::int64_t> resumes = clusterResumingAfter(file, at);
      if (!resumes) return clusterSeen && std::ranges::find(named, at) != named.end();
      at = *resumes;
      continue;
    }
    if (!element->end) return false;  // a Cluster of unknown size: nothing tells where it ends
    const bool torn = *element->end > file.size();
    if (element->id == kCluster) {
      if (torn) return false;
      clusterSeen = true;
    } else if (torn) {
      return clusterSeen && std::ranges::find(kAfterFrames, element->id) != std::end(kAfterFrames);
    }
    if (element->id == kSeekHead) {
      for (const std::int64_t position : seekPositions(file, *element)) named.push_back(segment->dataStart + position);
    }
    at = *element->end;
  }
  if (file.size() >= segment->end) return clusterSeen;
  // The file stops between two elements: what it lacks starts with an element its SeekHead names there (the index,
  // the tags); anything else may be Clusters.
  return clusterSeen && std::ranges::find(named, at) != named.end();
}

namespace {

// An unsigned EBML integer's value: at most 8 bytes, big-endian.
std::optional<std::uint64_t> ebmlUnsigned(const std::string& bytes, const EbmlElement& element) {
  const auto from = static_cast<std::size_t>(element.dataStart);
  if (!element.end || *element.end - element.dataStart > 8 || static_cast<std::size_t>(*element.end) > bytes.size()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (std::size_t i = from; i < static_cast<std::size_t>(*element.end); ++i) {
    value = value << 8 | static_cast<unsigned char>(bytes[i]);
  }
  return value;
}

// The points of a Cues element that list `track`, from its bytes; `segmentStart`: where the Segment's data starts,
// which the points' Cluster positions count from.
std::vector<MatroskaCuePoint> cuePointsIn(const std::string& cues, std::uint64_t track, std::int64_t segmentStart) {
  constexpr std::uint64_t kCuePoint = 0xBB, kCueTime = 0xB3, kCueTrackPositions = 0xB7, kCueTrack = 0xF7,
                          kCueClusterPosition = 0xF1;
  std::vector<MatroskaCuePoint> points;
  // Children of [from, to) in `cues`, each handed to `visit`, until one does not fit.
  const auto children = [&cues](std::size_t from, std::size_t to, auto visit) {
    for (std::size_t at = from; at < to;) {
      const std::optional<EbmlElement> child = ebmlElementAt(cues, at, 0);
      if (!child || !child->end || static_cast<std::size_t>(*child->end) > to) return;
      visit(*child);
      at = static_cast<std::size_t>(*child->end);
    }
  };
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 2);
  children(0, cues.size(), [&](const EbmlElement& point) {
    if (point.id != kCuePoint) return;
    std::optional<std::uint64_t> time;
    bool listsTrack = false;
    std::optional<std::int64_t> clusterAt;
    children(static_cast<std::size_t>(point.dataStart), static_cast<std::size_t>(*point.end),
             [&](const EbmlElement& field) {
               if (field.id == kCueTime) time = ebmlUnsigned(cues, field);
               if (field.id != kCueTrackPositions) return;
               bool thisTrack = false;
               std::optional<std::uint64_t> position;
               children(static_cast<std::size_t>(field.dataStart), static_cast<std::size_t>(*field.end),
                        [&](const EbmlElement& entry) {
                          if (entry.id == kCueTrack) thisTrack = track == 0 || ebmlUnsigned(cues, entry) == track;
                          if (entry.id == kCueClusterPosition) position = ebmlUnsigned(cues, entry);
                        });
               if (!thisTrack || listsTrack) return;
               listsTrack = true;
               if (position && *position <= kLargest) clusterAt = segmentStart + static_cast<std::int64_t>(*position);
             });
    if (time && listsTrack && *time <= kLargest) points.push_back({static_cast<std::int64_t>(*time), clusterAt});
  });
  std::ranges::stable_sort(points, {}, &MatroskaCuePoint::time);
  return points;
}

}  // namespace

std::vector<std::int64_t> matroskaCueTimes(const std::string& path, std::uint64_t track) {
  std::vector<std::int64_t> times;
  for (const MatroskaCuePoint& point : matroskaCuePoints(path, track)) times.push_back(point.time);
  return times;
}

std::vector<MatroskaCuePoint> matroskaCuePoints(const std::string& path, std::uint64_t track) {
  // An index larger than this is no index a muxer wrote for a file we can read.
  constexpr std::int64_t kLargestCues = std::int64_t{64} << 20;
  const std::optional<MatroskaSegment> segment = matroskaSegment(openingBytes(path));
  const FileAt file(path);
  if (!segment || file.size() <= 0) return {};
  const std::int64_t fileEnd = std::min(file.size(), segment->end);
  // Walked by the elements' sizes, wherever the muxer put the index; a break among them (bytes lost from the
  // middle) is passed over to the next Cluster.
  for (std::int64_t at = segment->dataStart; at < fileEnd;) {
    const std::optional<EbmlElement> element = segmentChildAt(file, at);
    if (!element) {
      const std::optional<std::int64_t> resumes = clusterResumingAfter(file, at);
      if (!resumes) return {};
      at = *resumes;
      continue;
    }
    if (!element->end) return {};
    if (element->id == kCues) {
      const std::int64_t size = *element->end - element->dataStart;
      if (*element->end > file.size() || size > kLargestCues) return {};
      return cuePointsIn(file.read(element->dataStart, static_cast<std::size_t>(size)), track, segment->dataStart);
    }
    at = *element->end;
  }
  return {};
}

std::optional<std::int64_t> mp4BoxChainBreak(const std::string& path) {
  const FileAt file(path);
  std::int64_t at = 0;
  while (at < file.size()) {
    const std::optional<BoxHeader> box = boxHeaderAt(file, at);
    if (!box) return std::nullopt;  // a few bytes after the last box
    if (box->size == 0) return std::nullopt;  // the last box, by its own word
    const bool fits = box->size >= box->headerSize && box->size <= static_cast<std::uint64_t>(file.size() - at);
    if (fits) {
      at += static_cast<std::int64_t>(box->size);
      continue;
    }
    // Boxes resuming after it say bytes went missing here; none, that the file was cut inside its last box.
    const std::optional<std::int64_t> resumes =
        scanFor(file, at + 8, {kTopLevelBoxes[0], kTopLevelBoxes[1]},
                [&](std::int64_t where) { return where >= at + 12 && boxChainResumesAt(file, where - 4); });
    if (resumes) return at;
    return std::nullopt;
  }
  return std::nullopt;
}

bool mp4BoxesFit(const std::string& path) {
  const FileAt file(path);
  std::int64_t at = 0;
  while (at < file.size()) {
    const std::optional<BoxHeader> box = boxHeaderAt(file, at);
    if (!box) return false;  // a header torn off
    if (box->size == 0) return true;  // the last box, running to the end by its own word
    if (box->size > static_cast<std::uint64_t>(file.size() - at)) return false;
    at += static_cast<std::int64_t>(box->size);
  }
  return file.size() > 0;
}

// The decoding time a track fragment's samples start at (its `tfdt` box), among the boxes from `at` to `end`.
std::optional<std::uint64_t> trackDecodeStart(const FileAt& file, std::int64_t at, std::int64_t end) {
  while (at < end) {
    const std::optional<BoxHeader> box = boxHeaderAt(file, at);
    if (!box || box->size < box->headerSize || box->size > static_cast<std::uint64_t>(end - at)) return std::nullopt;
    if (isType(*box, "tfdt") && box->headerSize == 8) {
      // A version and flags, then the time in 32 bits (version 0) or 64 bits (version 1).
      const std::string body = file.read(at + 8, static_cast<std::size_t>(std::min<std::uint64_t>(box->size - 8, 12)));
      const std::size_t width = !body.empty() && body[0] == 1 ? 8 : 4;
      if (body.size() < 4 + width) return std::nullopt;
      std::uint64_t time = 0;
      for (std::size_t i = 0; i < width; ++i) time = time << 8 | static_cast<unsigned char>(body[4 + i]);
      return time;
    }
    at += static_cast<std::int64_t>(box->size);
  }
  return std::nullopt;
}

// Where a track fragment's samples start in the file, by its header (`tfhd`, at `headerAt`) and its first run
// (`trun`), among the boxes up to `end`. A fragment's first track counts from its moof box where no base is given.
std::optional<std::int64_t> trackDataStart(const FileAt& file, std::int64_t headerAt, std::int64_t end,
                                           std::int64_t moofAt, bool firstTrack) {
  constexpr std::uint32_t kBaseDataOffset = 0x1, kBaseIsMoof = 0x20000, kRunDataOffset = 0x1;
  const std::string header = file.read(headerAt + 8, 16);
  if (header.size() < 8) return std::nullopt;
  const auto number = [](const std::string& bytes, std::size_t at, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  const auto flags = static_cast<std::uint32_t>(number(header, 1, 3));
  std::int64_t base = moofAt;
  if (flags & kBaseDataOffset) {
    if (header.size() < 16) return std::nullopt;
    const std::uint64_t given = number(header, 8, 8);
    if (given > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 2)) return std::nullopt;
    base = static_cast<std::int64_t>(given);
  } else if (!(flags & kBaseIsMoof) && !firstTrack) {
    return std::nullopt;  // after the data of the track before, which only its sizes place
  }
  for (std::int64_t at = headerAt; at < end;) {
    const std::optional<BoxHeader> box = boxHeaderAt(file, at);
    if (!box || box->size < box->headerSize || box->size > static_cast<std::uint64_t>(end - at)) return std::nullopt;
    if (isType(*box, "trun") && box->headerSize == 8) {
      const std::string run = file.read(at + 8, 12);
      if (run.size() < 8) return std::nullopt;
      if (!(static_cast<std::uint32_t>(number(run, 1, 3)) & kRunDataOffset)) return base;
      if (run.size() < 12) return std::nullopt;
      return base + static_cast<std::int32_t>(static_cast<std::uint32_t>(number(run, 8, 4)));
    }
    at += static_cast<std::int64_t>(box->size);
  }
  return std::nullopt;
}

// The default sample duration of each track a movie box's `trex` boxes give, by track id.
std::vector<std::pair<std::uint32_t, std::uint32_t>> trackDefaultDurations(const FileAt& file) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> defaults;
  const auto walk = [&](std::int64_t at, std::int64_t end, std::string_view type) -> std::optional<std::int64_t> {
    while (at < end) {
      const std::optional<BoxHeader> box = boxHeaderAt(file, at);
      if (!box || box->size < box->headerSize || box->size > static_cast<std::uint64_t>(end - at)) return std::nullopt;
      if (isType(*box, type)) return at;
      at += static_cast<std::int64_t>(box->size);
    }
    return std::nullopt;
  };
  const std::optional<std::int64_t> movie = walk(0, file.size(), "moov");
  const std::optional<BoxHeader> movieBox = movie ? boxHeaderAt(file, *movie) : std::nullopt;
  if (!movieBox) return defaults;
  const std::int64_t movieEnd = *movie + static_cast<std::int64_t>(movieBox->size);
  const std::optional<std::int64_t> extends = walk(*movie + static_cast<std::int64_t>(movieBox->headerSize), movieEnd, "mvex");
  if (!extends) return defaults;
  const std::int64_t extendsEnd = *extends + static_cast<std::int64_t>(boxHeaderAt(file, *extends)->size);
  for (std::int64_t at = *extends + 8; at < extendsEnd;) {
    const std::optional<std::int64_t> found = walk(at, extendsEnd, "trex");
    if (!found) break;
    // Version and flags, the track's id, its default description index, then its default duration.
    const std::string body = file.read(*found + 12, 12);
    if (body.size() == 12) {
      const auto number = [&](std::size_t from) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(body[from + i]);
        return value;
      };
      defaults.emplace_back(number(0), number(8));
    }
    at = *found + static_cast<std::int64_t>(boxHeaderAt(file, *found)->size);
  }
  return defaults;
}

// How long a track fragment's samples last all told, by its runs (`trun`), each sample's own duration or the default
// its header (`tfhd`, at `headerAt`) or the movie box gives, and how many they are; absent where they do not say.
std::optional<std::pair<std::uint64_t, std::uint64_t>> trackDecodeDuration(const FileAt& file, std::int64_t headerAt, std::int64_t end,
                                                 std::optional<std::uint32_t> movieDefault) {
  constexpr std::uint32_t kBaseDataOffset = 0x1, kDescriptionIndex = 0x2, kDefaultDuration = 0x8;
  constexpr std::uint32_t kRunDataOffset = 0x1, kRunFirstFlags = 0x4, kSampleDuration = 0x100, kSampleSize = 0x200,
                          kSampleFlags = 0x400, kSampleOffset = 0x800;
  const auto number = [](const std::string& bytes, std::size_t at, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  const std::string header = file.read(headerAt + 8, 24);
  if (header.size() < 8) return std::nullopt;
  const auto headerFlags = static_cast<std::uint32_t>(number(header, 1, 3));
  // 0: none given.
  std::uint64_t defaultDuration = movieDefault.value_or(0);
  if (headerFlags & kDefaultDuration) {
    const std::size_t at = 8 + ((headerFlags & kBaseDataOffset) ? 8 : 0) + ((headerFlags & kDescriptionIndex) ? 4 : 0);
    if (header.size() < at + 4) return std::nullopt;
    defaultDuration = number(header, at, 4);
  }
  std::uint64_t total = 0, samples = 0;
  // Every sample's fields take a few bytes: a run no larger than a fragment's box lists few enough to add up.
  constexpr std::uint64_t kLargestRun = std::uint64_t{1} << 26;
  for (std::int64_t at = headerAt; at < end;) {
    const std::optional<BoxHeader> box = boxHeaderAt(file, at);
    if (!box || box->size < box->headerSize || box->size > static_cast<std::uint64_t>(end - at)) return std::nullopt;
    if (isType(*box, "trun") && box->headerSize == 8) {
      if (box->size > kLargestRun) return std::nullopt;
      const std::string run = file.read(at + 8, static_cast<std::size_t>(box->size - 8));
      if (run.size() < 8) return std::nullopt;
      const auto flags = static_cast<std::uint32_t>(number(run, 1, 3));
      const std::uint64_t count = number(run, 4, 4);
      std::size_t field = 8 + ((flags & kRunDataOffset) ? 4 : 0) + ((flags & kRunFirstFlags) ? 4 : 0);
      samples += count;
      if (!(flags & kSampleDuration)) {
        if (defaultDuration == 0) return std::nullopt;
        total += count * defaultDuration;
      } else {
        const std::size_t each = 4 + ((flags & kSampleSize) ? 4 : 0) + ((flags & kSampleFlags) ? 4 : 0) +
                                 ((flags & kSampleOffset) ? 4 : 0);
        if (field > run.size() || count > (run.size() - field) / each) return std::nullopt;
        for (std::uint64_t i = 0; i < count; ++i, field += each) total += number(run, field, 4);
      }
    }
    at += static_cast<std::int64_t>(box->size);
  }
  return std::pair{total, samples};
}

std::vector<Mp4Fragment> mp4Fragments(const std::string& path) {
  const FileAt file(path);
  std::vector<Mp4Fragment> fragments;
  std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> movieDefaults;
  std::int64_t at = 0;
  while (at < file.size()) {
    const std::optional<BoxHeader> box = boxHeaderAt(file, at);
    if (!box || box->size < box->headerSize || box->size > static_cast<std::uint64_t>(file.size() - at)) break;
    if (isType(*box, "moof")) {
      Mp4Fragment fragment{at, std::nullopt, {}};
      const std::int64_t end = at + static_cast<std::int64_t>(box->size);
      // A number after a box's header, a version and flags: the fragment's in its header, a track's id in a track
      // fragment's header.
      const auto numberIn = [&](std::int64_t childAt) -> std::optional<std::uint32_t> {
        if (childAt + 16 > end) return std::nullopt;
        const std::string number = file.read(childAt + 12, 4);
        if (number.size() != 4) return std::nullopt;
        std::uint32_t value = 0;
        for (const char byte : number) value = value << 8 | static_cast<unsigned char>(byte);
        return value;
      };
      for (std::int64_t childAt = at + static_cast<std::int64_t>(box->headerSize); childAt < end;) {
        const std::optional<BoxHeader> child = boxHeaderAt(file, childAt);
        if (!child || child->size < child->headerSize || child->size > static_cast<std::uint64_t>(end - childAt)) break;
        if (isType(*child, "mfhd") && child->headerSize == 8) fragment.sequence = numberIn(childAt);
        if (isType(*child, "traf")) {
          const std::int64_t headerAt = childAt + static_cast<std::int64_t>(child->headerSize);
          const std::optional<BoxHeader> trackHeader = boxHeaderAt(file, headerAt);
          if (trackHeader && isType(*trackHeader, "tfhd") && trackHeader->headerSize == 8) {
            if (const std::optional<std::uint32_t> track = numberIn(headerAt)) {
              const std::int64_t trackEnd = childAt + static_cast<std::int64_t>(child->size);
              if (!movieDefaults) movieDefaults = trackDefaultDurations(file);
              const auto given = std::ranges::find(*movieDefaults, *track, &std::pair<std::uint32_t, std::uint32_t>::first);
              const auto lasting = trackDecodeDuration(
                  file, headerAt, trackEnd, given == movieDefaults->end() ? std::nullopt : std::optional(given->second));
              fragment.tracks.push_back({*track, trackDecodeStart(file, headerAt, trackEnd),
                                         trackDataStart(file, headerAt, trackEnd, at, fragment.tracks.empty()),
                                         lasting ? std::optional(lasting->first) : std::nullopt,
                                         lasting ? lasting->second : 0});
            }
          }
        }
        childAt += static_cast<std::int64_t>(child->size);
      }
      fragments.push_back(std::move(fragment));
    }
    at += static_cast<std::int64_t>(box->size);
  }
  return fragments;
}

bool mp4HasMovieFragments(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // The top-level boxes up to the movie box, then the movie box's children: a few headers, however long the file.
  // A movie box comes after a handful of boxes (file type, free space, a wide box) and holds a few dozen children
  // (a track each, user data): the bounds only stop a walk through garbage.
  constexpr int kBoxesBeforeMovie = 64, kMovieChildren = 4096;
  for (int boxes = 0; boxes < kBoxesBeforeMovie; ++boxes) {
    const std::streamoff at = file.tellg();
    const std::optional<BoxHeader> box = readBoxHeader(file);
    if (!box) return false;
    if (isType(*box, "moof")) return true;
    if (isType(*box, "moov")) {
      const std::uint64_t end = box->size ? static_cast<std::uint64_t>(at) + box->size : UINT64_MAX;
      for (int children = 0; children < kMovieChildren; ++children) {
        const std::streamoff childAt = file.tellg();
        if (childAt < 0 || static_cast<std::uint64_t>(childAt) >= end) return false;
        const std::optional<BoxHeader> child = readBoxHeader(file);
        if (!child || child->size == 0) return false;
        if (isType(*child, "mvex")) return true;
        file.seekg(childAt + static_cast<std::streamoff>(child->size));
      }
      return false;
    }
    if (box->size == 0) return false;
    file.seekg(at + static_cast<std::streamoff>(box->size));
  }
  return false;
}

bool mp4EndsInFragmentIndex(const std::string& path) {
  // The index's last box (`mfro`) closes the file and gives the index's size.
  const FileAt file(path);
  constexpr std::int64_t kOffsetBox = 16;
  if (file.size() < kOffsetBox) return false;
  const std::string bytes = file.read(file.size() - kOffsetBox, kOffsetBox);
  return bytes.size() == kOffsetBox && bytes.compare(0, 8, std::string("\0\0\0\x10mfro", 8)) == 0;
}

ContainerAccount::ContainerAccount(const AVFormatContext& format, const AVStream& stream, std::string path)
    : format_(format), stream_(stream), path_(std::move(path)) {
  if (isMatroska(format)) segmentEnd_ = matroskaSegmentEnd(openingBytes(path_));
  const std::int64_t fileSize = format.pb ? avio_size(format.pb) : -1;
  segmentCut_ = segmentEnd_ && fileSize > 0 && *segmentEnd_ > fileSize;
  fragmented_ = isMp4(format) && mp4HasMovieFragments(path_);
  if (fragmented_ && mp4EndsInFragmentIndex(path_)) {
    // Where the numbers of the fragments skip, one was lost and those after it moved up.
    const std::vector<Mp4Fragment>& all = fragments();
    fragmentIndexStale_ = fragmentsNumbered_ && std::ranges::adjacent_find(all, [](const auto& a, const auto& b) {
                                                  return a.sequence && b.sequence && *b.sequence != *a.sequence + 1;
                                                }) != all.end();
  }
  transportStream_ = format.iformat && std::string_view(format.iformat->name) == "mpegts";
  if (transportStream_) continuity_.emplace(path_);
}

double ContainerAccount::secondsOf(std::int64_t ticks) const {
  return static_cast<double>(ticks) * av_q2d(stream_.time_base) - timelineOrigin(format_);
}

const std::vector<SegmentHole>& ContainerAccount::segmentHolesThrough(std::optional<std::int64_t> position,
                                                                      const AVIOInterruptCB& interrupt) {
  if (segmentCut_) {
    if (!holeScan_) {
      holeScan_.emplace(path_, stream_, matroskaCuePoints(path_, static_cast<std::uint64_t>(std::max(stream_.id, 0))));
    }
    holeScan_->readThrough(position, interrupt);
  }
  return segmentHoles();
}

const std::vector<SegmentHole>& ContainerAccount::segmentHoles() const {
  static const std::vector<SegmentHole> kNone;
  return holeScan_ ? holeScan_->holes() : kNone;
}

void ContainerAccount::placeOnWrittenTimeline(AVPacket& packet) {
  if (!fragmented_ || packet.pos < 0) return;
  if (!fragmentsLate_) {
    const SamplePlaces& places = samplePlaces();
    const bool tableAndFragments = places.movieBox && !places.movieBox->empty() && places.firstFragment >= 0;
    fragmentsLate_ = tableAndFragments ? mp4TableDecodingShift(path_, stream_.id) : 0;
  }
  if (*fragmentsLate_ == 0 || fragmentIndexOf(packet.pos) < 0) return;
  if (packet.dts != AV_NOPTS_VALUE) packet.dts = saturatedSub(packet.dts, *fragmentsLate_);
  if (packet.pts != AV_NOPTS_VALUE) packet.pts = saturatedSub(packet.pts, *fragmentsLate_);
}

std::optional<ContainerAccount::MissingSamples> ContainerAccount::notePacket(const AVPacket& packet, bool cleanStart) {
  previousBroken_ = false;
  if (packet.pos >= 0 && packet.pts != AV_NOPTS_VALUE) lastShownAt_ = {packet.pos, packet.pts};
  if ((!fragmented_ && !transportStream_) || packet.dts == AV_NOPTS_VALUE) return std::nullopt;
  std::optional<std::int64_t> missingFrom, misplacedFrom, farFrom;
  // Samples carry exact durations: a packet that starts later than the one before it ends follows missing
  // samples. At least half a frame, since some writers round a fragment's start to their own clock.
  // A writer gives the last sample of a fragment a duration of its own choosing, though: where the file numbers
  // the fragments between one after another, the jump is a pause in the recording.
  // Such a pause stands only once the next fragment is read: one that starts before the paused fragment's samples
  // end says the pause was that fragment's samples placed later than they were recorded, their slots left empty.
  pauseOpened_ = false;
  const bool shown = packet.pts != AV_NOPTS_VALUE;
  const bool firstSinceRestart = lastPosition_ < 0;
  if (pause_ && (packet.pos < 0 || fragmentIndexOf(packet.pos) != pause_->fragment)) {
    // Where the demuxer gives no durations, by the paused fragment's last sample itself.
    const std::int64_t endOfPaused = decodeEnd_ ? saturatedSub(*decodeEnd_, lastDuration_ / 2)
                                                : saturatedAdd(lastDts_.value_or(kTickMin), 1);
    if (packet.dts < endOfPaused) {
      // The paused samples stand as much later as the next fragment reaches back into them: their first frame shown
      // belongs that much earlier, and no earlier than the first slot the pause left empty (a recording's own pause
      // between the last frame before it and that first frame is no loss).
      const std::int64_t overlap = saturatedSub(decodeEnd_.value_or(lastDts_.value_or(packet.dts)), packet.dts);
      misplacedFrom = std::max(pause_->emptyFrom, saturatedSub(pause_->firstShown, std::max<std::int64_t>(overlap, 0)));
    }
    pause_.reset();
  }
  if (pause_ && shown) pause_->firstShown = std::min(pause_->firstShown, packet.pts);
  // The step from the movie box's samples into a fragment whose stated start disagrees with where they end, later
  // or earlier: its samples stand where they were not recorded, whatever the numbers or the durations say.
  // The times from the earlier of the two on have two claimants in the file, the table's frames and the fragment's,
  // and which one a reading shows depends on how it got there: the move spoils from there, however it is read.
  std::optional<std::int64_t> movedBy = movedFromMovieBoxAt(packet);
  if (movedBy && *movedBy < 0) movedEarlier_ = fragmentIndexOf(packet.pos);
  // Out of a fragment started earlier, the step up to the next one is over the slots it was to fill, no pause.
  const bool outOfMoved = movedEarlier_ && lastPosition_ >= 0 && packet.pos >= 0 &&
                          fragmentIndexOf(lastPosition_) == *movedEarlier_ && fragmentIndexOf(packet.pos) != *movedEarlier_;
  // Started later and numbered past the first, the fragment follows fragments lost after the table's samples.
  const bool lostBefore = movedBy && *movedBy > 0 && numberedAfterLoss(fragmentIndexOf(packet.pos));
  if (movedBy) movedBy = std::max<std::int64_t>(*movedBy, 0);
  if (movedBy) {
    missingFrom.reset();
  } else if (firstSinceRestart && !pause_ && shown) {
    // A reading that starts on a fragment's first sample sees no step into it, but the boxes state the same one.
    if (const std::optional<std::int64_t> gap = stepIntoFragmentAt(packet)) {
      pause_ = Pause{saturatedSub(packet.pts, *gap), fragmentIndexOf(packet.pos), packet.pts, true};
      pauseOpened_ = true;
    }
  } else if (decodeEnd_ && latestShown_ && packet.dts > *decodeEnd_ &&
             saturatedSub(packet.dts, *decodeEnd_) > lastDuration_ / 2 && !bothInMovieBox(packet.pos)) {
    const std::int64_t emptyFrom = saturatedAdd(*latestShown_, lastDuration_);
    if (farOut(fragmentIndexOf(packet.pos))) {
      // No pause to wait for: that waits for the next fragment, and a render would hold the frame before it through
      // the years between till then.
      farFrom = emptyFrom;
    } else if (outOfMoved || !fragmentsFollowOn(packet.pos)) {
      missingFrom = emptyFrom;
    } else if (!misplacedFrom && (!pause_ || !pause_->intoFragment)) {
      // A pause opened by the step into a fragment stays open over the later steps inside it: its slots are the
      // first a late fragment leaves empty.
      const bool intoFragment = lastPosition_ >= 0 && fragmentIndexOf(lastPosition_) != fragmentIndexOf(packet.pos);
      pause_ = Pause{emptyFrom, fragmentIndexOf(packet.pos), shown ? packet.pts : emptyFrom, intoFragment};
      pauseOpened_ = true;
    }
  }
  // A transport stream's packets carry their clock's times and no durations of their own: after a run of equal
  // steps, a step of a whole number of them skips frames, unless the bytes between hold every packet (a recording
  // that paused); any other step is the recording's own pace.
  if (transportStream_) {
    missingFrom.reset();
    const TransportStreamContinuity::Breaks breaks = continuity_->readTo(packet.pos, stream_.id);
    const std::int64_t step = lastDts_ ? saturatedSub(packet.dts, *lastDts_) : 0;
    const bool bytesWhole = packet.pos >= 0 && lastPosition_ >= 0 && !breaks.first;
    if (latestShown_ && stepRun_ >= kSteadySteps && step_ > 0 && step > step_ && step % step_ == 0 && !bytesWhole) {
      missingFrom = saturatedAdd(*latestShown_, step_);
    }
    // Packets of the stream lost inside the data of the one read before, or right after it while no frame's time is
    // missing: that frame lost part of its bytes. Lost right before this one along with whole frames, the bytes
    // cannot tell whether the frame before lost its end too; its decoding does.
    if (lastPosition_ >= 0 && breaks.firstOnPid) {
      previousBroken_ = *breaks.firstOnPid < packet.pos || !missingFrom;
    }
  }
  lastPosition_ = packet.pos;
  // Where the demuxer passes on no duration, a run of equal steps stands for it; an uneven run says nothing.
  std::int64_t duration = packet.duration;
  if (lastDts_) {
    const std::int64_t step = saturatedSub(packet.dts, *lastDts_);
    if (stepRun_ > 0 && step != step_) stepRun_ = 0;
    if (!missingFrom || packet.duration > 0) {
      step_ = step;
      stepRun_ = std::min(stepRun_ + 1, kSteadySteps);
    }
  }
  if (duration <= 0 && stepRun_ >= kSteadySteps) duration = step_;
  lastDts_ = packet.dts;
  if (duration > 0) {
    decodeEnd_ = saturatedAdd(packet.dts, duration);
    lastDuration_ = duration;
  } else {
    decodeEnd_.reset();  // nothing says where the next sample starts
  }
  if (missingFrom) stepRun_ = 0;
  reordered_ = reordered_ || (shown && latestShown_ && packet.pts < *latestShown_);
  std::optional<MissingSamples> told;
  if (missingFrom || movedBy) {
    // A second loss before the first is placed: the first is told by what was read up to here.
    told = judgeLostFragment(Judging::now);
    // Where a moved fragment's samples were recorded: shown its distance earlier, where it starts late.
    const std::int64_t stamp = shown ? packet.pts : packet.dts;
    const std::int64_t from = movedBy ? saturatedSub(stamp, *movedBy) : *missingFrom;
    if (reordered_ || stream_.codecpar->video_delay > 0 || movedBy) {
      // A lost reference spoils the frames after the latest one read; a lost B-frame may be shown before it. A moved
      // fragment's frames shown first may be read after its first one (leading pictures), and its first frame
      // proves nothing before the packets after it are read.
      lostFragment_ = LostFragment{{.before = {recentShown_.begin(), recentShown_.end()}}, from, movedBy, lostBefore,
                                   outOfMoved && !movedBy, stamp};
    } else if (!told) {
      // In decoding order: the next is lost.
      told = MissingSamples{.start = *missingFrom, .movedAway = outOfMoved, .until = stamp};
      if (const std::optional<std::int64_t> shownEnd = movieBoxShownEnd(); shownEnd && outOfMoved) {
        told->start = std::min(told->start, *shownEnd);
      }
    }
  }
  if (shown) {
    latestShown_ = std::max(latestShown_.value_or(kTickMin), packet.pts);
    recentShown_.push_back(packet.pts);
    if (recentShown_.size() > 2 * kGapPackets) recentShown_.pop_front();
    if (lostFragment_) {
      lostFragment_->times.after.push_back(packet.pts);
      lostFragment_->times.afterKey.push_back(cleanStart);
      if (!told) told = judgeLostFragment(Judging::mayWait);
    }
  }
  if (misplacedFrom && (!told || *misplacedFrom < told->start)) {
    told = MissingSamples{.start = *misplacedFrom, .misplaced = true, .until = {}};
  }
  if (farFrom && (!told || *farFrom < told->start)) told = MissingSamples{.start = *farFrom, .moved = true, .until = {}};
  return told;
}

const char* ContainerAccount::missingDetail() const {
  return transportStream_ ? "the file has no frames for it: its clock skips their times, so data is missing"
                          : "the file has no samples for it: a fragment of its data is missing";
}

std::optional<ContainerAccount::MissingSamples> ContainerAccount::settleLoss(Judging judging) {
  return judgeLostFragment(judging == Judging::mayWait ? Judging::now : judging);
}

// The lost samples are the times the packets around them leave out; where those do not tell, the frames after the
// latest one read before the loss.
std::optional<ContainerAccount::MissingSamples> ContainerAccount::judgeLostFragment(Judging judging) {
  const bool atEnd = judging == Judging::atEnd;
  if (!lostFragment_) return std::nullopt;
  const SkippedGap& times = lostFragment_->times;
  if (const std::optional<std::int64_t> movedBy = lostFragment_->movedBy) {
    // The fragment's frames are all there: the first of them shown, which its leading pictures may precede.
    const bool reordered = reordered_ || stream_.codecpar->video_delay > 0;
    if (judging == Judging::mayWait && times.after.size() < (reordered ? kGapPackets : 2)) return std::nullopt;
    MissingSamples moved{.start = lostFragment_->afterLatest, .moved = !lostFragment_->lostBefore, .until = {}};
    if (!times.after.empty()) {
      moved.start = std::min(moved.start, saturatedSub(std::ranges::min(times.after), *movedBy));
    }
    // Started late, it can spoil every slot after the table's last frame shown, however the reading came.
    if (const std::optional<std::int64_t> shownEnd = movieBoxShownEnd(); shownEnd && *movedBy > 0) {
      moved.start = std::min(moved.start, *shownEnd);
    }
    lostFragment_.reset();
    return moved;
  }
  const GapVerdict verdict = judgeSkippedGap(times, reorderDepth(stream_), atEnd);
  const bool placed = verdict.kind == GapVerdict::Kind::hole;
  if (!placed && judging == Judging::mayWait && times.after.size() < kGapPackets) return std::nullopt;
  MissingSamples missing{.start = lostFragment_->afterLatest, .movedAway = lostFragment_->movedAway,
                         .until = lostFragment_->until};
  if (missing.movedAway && !times.after.empty()) missing.until = std::ranges::min(times.after);
  if (placed && holeWithinReorder(times.before, verdict.holeStart, reorderDepth(stream_))) {
    missing.start = std::min(missing.start, verdict.holeStart);
  }
  // The frames read before the step were the moved fragment's: the table's own say where its slots start.
  if (const std::optional<std::int64_t> shownEnd = movieBoxShownEnd(); shownEnd && missing.movedAway) {
    missing.start = std::min(missing.start, *shownEnd);
  }
  lostFragment_.reset();
  return missing;
}

namespace {

// A fragment's number that stands out of step with both its neighbours while they count on around it (2, 9, 4; 5, 2, 3
// at the start) is a number damaged, not a fragment lost: no fragment holds the slot between them. Taken as the one
// its neighbours leave it. A number that skips forward between two that each run on with their own neighbours stays:
// that is a lost fragment.
void mendNumbersOutOfStep(std::vector<Mp4Fragment>& fragments) {
  const auto number = [&](std::size_t i) { return fragments[i].sequence; };
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    const std::optional<std::uint32_t> own = number(i);
    const std::optional<std::uint32_t> before = i > 0 ? number(i - 1) : std::nullopt;
    const std::optional<std::uint32_t> after = i + 1 < fragments.size() ? number(i + 1) : std::nullopt;
    if (!own) continue;
    if (before && after && *before < UINT32_MAX - 1 && *after == *before + 2 && *own != *before + 1) {
      fragments[i].sequence = *before + 1;
    } else if (!before && after && *after > 1 && *own >= *after &&
               (i + 2 >= fragments.size() || (number(i + 2) && *number(i + 2) == *after + 1))) {
      fragments[i].sequence = *after - 1;  // never counts back: a first number past the next one's is damaged
    } else if (before && !after && i > 0 && *own <= *before && *before < UINT32_MAX) {
      fragments[i].sequence = *before + 1;
    }
  }
}

}  // namespace

const std::vector<Mp4Fragment>& ContainerAccount::fragments() {
  if (!fragments_) {
    fragments_ = mp4Fragments(path_);
    mendNumbersOutOfStep(*fragments_);
    for (std::size_t i = 1; i < fragments_->size() && !fragmentsNumbered_; ++i) {
      const auto& before = (*fragments_)[i - 1].sequence;
      const auto& after = (*fragments_)[i].sequence;
      fragmentsNumbered_ = before && after && *after == *before + 1;
    }
  }
  return *fragments_;
}

bool ContainerAccount::fragmentsUnread() {
  if (!fragmented_ || lastPosition_ < 0) return false;
  // Only fragments with samples of this track: a longer audio track may end the file with fragments of its own.
  // Fragments in file order, wherever their data lies: the one after the fragment last read holds samples.
  const SamplePlaces& places = samplePlaces();
  const std::ptrdiff_t last = fragmentIndexOf(lastPosition_);
  return std::ranges::any_of(places.fragmentStarts, [&](const auto& start) { return start.second > last; });
}

const ContainerAccount::SamplePlaces& ContainerAccount::samplePlaces() {
  if (!samplePlaces_) {
    SamplePlaces places{mp4SampleTableChunks(path_, stream_.id), {}};
    const auto id = static_cast<std::uint32_t>(stream_.id);
    const std::vector<Mp4Fragment>& all = fragments();
    for (std::size_t i = 0; i < all.size(); ++i) {
      // Where its runs do not say, its data follows its box, as most writers put it.
      if (const Mp4Fragment::Track* track = all[i].track(id)) {
        places.fragmentStarts.emplace_back(track->dataStart.value_or(all[i].position), static_cast<std::ptrdiff_t>(i));
        if (places.firstFragment < 0) places.firstFragment = static_cast<std::ptrdiff_t>(i);
      }
    }
    std::ranges::stable_sort(places.fragmentStarts, {}, &std::pair<std::int64_t, std::ptrdiff_t>::first);
    samplePlaces_ = std::move(places);
  }
  return *samplePlaces_;
}

bool ContainerAccount::farOut(std::ptrdiff_t fragment) {
  if (!fragmented_ || fragment < 0) return false;
  if (!farOut_) {
    farOut_ = mp4FragmentsFarOut(fragments(), static_cast<std::uint32_t>(stream_.id), trackClocks(format_));
  }
  return std::ranges::find(*farOut_, static_cast<std::size_t>(fragment)) != farOut_->end();
}

std::ptrdiff_t ContainerAccount::fragmentIndexOf(std::int64_t position) {
  const SamplePlaces& places = samplePlaces();
  if (places.movieBox) {
    const auto chunk = std::ranges::upper_bound(*places.movieBox, position, {}, &Mp4Bytes::start);
    if (chunk != places.movieBox->begin() && position < std::prev(chunk)->end) return -1;
  }
  const auto after = std::ranges::upper_bound(places.fragmentStarts, position, {},
                                              &std::pair<std::int64_t, std::ptrdiff_t>::first);
  return after == places.fragmentStarts.begin() ? -1 : std::prev(after)->second;
}

bool ContainerAccount::bothInMovieBox(std::int64_t position) {
  return fragmented_ && position >= 0 && lastPosition_ >= 0 && fragmentIndexOf(lastPosition_) < 0 &&
         fragmentIndexOf(position) < 0;
}

bool ContainerAccount::fragmentsFollowOn(std::int64_t position) {
  if (!fragmented_ || position < 0 || lastPosition_ < 0) return false;
  // Samples of one fragment follow one another by its own list, whatever durations the demuxer gives them and
  // whatever the file's numbering: a recording that keeps one keyframe for a still screen holds all in one fragment.
  const std::ptrdiff_t from = fragmentIndexOf(lastPosition_), to = fragmentIndexOf(position);
  if (to < from) return false;
  if (to == from) return true;
  return from < 0 ? followsMovieBox(to) : numberedOneAfterAnother(from, to);
}

bool ContainerAccount::numberedOneAfterAnother(std::ptrdiff_t from, std::ptrdiff_t to) {
  // A file that numbers its fragments otherwise (all zero, by track) says nothing by them.
  if (!fragmentsNumbered_) return false;
  for (std::ptrdiff_t i = from + 1; i <= to; ++i) {
    const auto& before = (*fragments_)[static_cast<std::size_t>(i - 1)].sequence;
    const auto& after = (*fragments_)[static_cast<std::size_t>(i)].sequence;
    if (!before || !after || *after != *before + 1) return false;
  }
  return true;
}

std::optional<std::int64_t> ContainerAccount::movedFromMovieBox(std::ptrdiff_t to, std::int64_t sampleTicks) {
  const auto id = static_cast<std::uint32_t>(stream_.id);
  const Mp4Fragment::Track* track = fragments()[static_cast<std::size_t>(to)].track(id);
  if (!movieBoxEnd_) movieBoxEnd_ = mp4SampleTableEnd(path_, stream_.id);
  if (!track || !track->decodeStart || !*movieBoxEnd_) return std::nullopt;
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 4);
  const std::uint64_t stated = std::min(*track->decodeStart, kLargest), tableEnd = std::min(**movieBoxEnd_, kLargest);
  const std::int64_t moved = static_cast<std::int64_t>(stated) - static_cast<std::int64_t>(tableEnd);
  // Writers put the start exactly where the table ends, or round it to their own clock by a tick.
  const std::uint64_t apart = stated > tableEnd ? stated - tableEnd : tableEnd - stated;
  const bool agree = sampleTicks > 0 ? 2 * apart < static_cast<std::uint64_t>(sampleTicks) : apart == 0;
  return agree ? 0 : moved;
}

std::optional<std::int64_t> ContainerAccount::movedFromMovieBoxAt(const AVPacket& packet) {
  if (!fragmented_ || packet.pos < 0) return std::nullopt;
  // The first fragment after the movie box's own samples, as the reading enters it: from those samples, or from a
  // seek, which sees no step but the same fact.
  const SamplePlaces& places = samplePlaces();
  if (!places.movieBox || places.movieBox->empty() || places.firstFragment < 0) return std::nullopt;
  const std::ptrdiff_t to = fragmentIndexOf(packet.pos);
  if (to != places.firstFragment || (lastPosition_ >= 0 && fragmentIndexOf(lastPosition_) == to)) return std::nullopt;
  // A writer's rounding stays well under half of any sample's duration; the last one the table lists may hold a
  // pause.
  const std::int64_t sample = packet.duration > 0 && lastDuration_ > 0 ? std::min(packet.duration, lastDuration_)
                                                                       : std::max<std::int64_t>(packet.duration, lastDuration_);
  const std::optional<std::int64_t> moved = movedFromMovieBox(to, sample);
  if (!moved || *moved == 0) return std::nullopt;
  return moved;
}

bool ContainerAccount::followsMovieBox(std::ptrdiff_t to) {
  // The fragment's stated start is a fact: it follows on only where it agrees with where the table ends (a start
  // that disagrees is told where the step is met).
  if (const std::optional<std::int64_t> moved = movedFromMovieBox(to, lastDuration_)) return *moved == 0;
  // Where it states none or the table does not read, by the numbers, as between fragments: writers number the
  // first fragment after the movie box 1.
  const std::optional<std::uint32_t>& first = fragments_->front().sequence;
  if (!first || *first != 1 || (fragments_->size() > 1 && !fragmentsNumbered_)) return false;
  return to == 0 || numberedOneAfterAnother(0, to);
}

bool ContainerAccount::numberedAfterLoss(std::ptrdiff_t to) {
  if (to < 0) return false;
  const std::optional<std::uint32_t>& number = fragments()[static_cast<std::size_t>(to)].sequence;
  // Writers number the first fragment after the movie box 1.
  return fragmentsNumbered_ && number && *number > 1 && to == 0;
}

std::optional<std::int64_t> ContainerAccount::movieBoxShownEnd() {
  if (movieBoxShownEnd_) return *movieBoxShownEnd_;
  movieBoxShownEnd_ = std::optional<std::int64_t>();
  const SamplePlaces& places = samplePlaces();
  if (!places.movieBox || places.movieBox->empty()) return std::nullopt;
  if (!compositionOffsets_) compositionOffsets_ = mp4CompositionOffsets(path_, stream_.id);
  const std::optional<std::vector<std::int64_t>>& offsets = *compositionOffsets_;
  if (!offsets) return std::nullopt;
  // The demuxer's index holds the table's samples from the start, in decoding order and on its timeline; it shows
  // each at its time plus the offset the table gives it, both moved by the shift it times their decoding with.
  auto& stream = const_cast<AVStream&>(stream_);
  const std::int64_t shift = mp4TableDecodingShift(path_, stream_.id);
  std::size_t sample = 0;
  std::vector<std::int64_t> shown;
  std::optional<std::int64_t> lastDecoded, step;
  for (int i = 0, entries = avformat_index_get_entries_count(&stream); i < entries; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(&stream, i);
    if (!entry || entry->pos < 0 || fragmentIndexOf(entry->pos) >= 0) continue;
    if (sample >= offsets->size()) return std::nullopt;
    shown.push_back(saturatedAdd(saturatedAdd(entry->timestamp, shift), (*offsets)[sample++]));
    if (lastDecoded && entry->timestamp > *lastDecoded) {
      step = std::min(step.value_or(kTickMax), entry->timestamp - *lastDecoded);
    }
    lastDecoded = entry->timestamp;
  }
  if (shown.empty() || !step) return std::nullopt;
  // The first slot no frame of the table fills: after its last one shown, or where a frame shown among its last
  // ones belongs to the samples after it (a B-frame decoded after the table's last reference).
  std::ranges::sort(shown);
  std::int64_t empty = saturatedAdd(shown.back(), *step);
  const std::size_t window = static_cast<std::size_t>(reorderDepth(stream_)) + 2;
  for (std::size_t i = shown.size() > window ? shown.size() - window : 0; i + 1 < shown.size(); ++i) {
    if (shown[i + 1] - shown[i] > *step + *step / 2) {
      empty = saturatedAdd(shown[i], *step);
      break;
    }
  }
  movieBoxShownEnd_ = empty;
  return *movieBoxShownEnd_;
}

std::optional<std::int64_t> ContainerAccount::stepIntoFragmentAt(const AVPacket& packet) {
  if (!fragmented_ || packet.pos < 0) return std::nullopt;
  const std::ptrdiff_t to = fragmentIndexOf(packet.pos);
  if (to < 0) return std::nullopt;
  const auto id = static_cast<std::uint32_t>(stream_.id);
  const std::vector<Mp4Fragment>& all = fragments();
  const Mp4Fragment::Track* track = all[static_cast<std::size_t>(to)].track(id);
  if (!track || track->dataStart != packet.pos || !track->decodeStart) return std::nullopt;
  const SamplePlaces& places = samplePlaces();
  std::optional<std::uint64_t> before;
  std::ptrdiff_t from = to - 1;
  while (from >= 0 && !all[static_cast<std::size_t>(from)].holds(id)) --from;
  if (from >= 0) {
    // Only where the numbers say no fragment lies between: a step past a lost one is read from the samples.
    const Mp4Fragment::Track* previous = all[static_cast<std::size_t>(from)].track(id);
    if (!numberedOneAfterAnother(from, to) || !previous->decodeStart || !previous->decodeDuration) return std::nullopt;
    before = *previous->decodeStart + *previous->decodeDuration;
  } else if (!places.movieBox || places.movieBox->empty()) {
    before = 0;  // the track's first samples: its decoding starts at 0
  } else {
    return std::nullopt;  // the movie box's samples come before it, whose end is held to it on entering
  }
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 4);
  if (*track->decodeStart <= *before || *track->decodeStart > kLargest) return std::nullopt;
  const auto gap = static_cast<std::int64_t>(*track->decodeStart - *before);
  // Past a writer's rounding: under half a sample, as its run lasts on average.
  if (!track->decodeDuration || track->samples == 0) return std::nullopt;
  if (static_cast<std::uint64_t>(gap) <= *track->decodeDuration / track->samples / 2) return std::nullopt;
  return gap;
}

void ContainerAccount::restart() {
  decodeEnd_.reset();
  movedEarlier_.reset();
  lastPosition_ = -1;
  if (continuity_) continuity_->restart();
  latestShown_.reset();
  lastDts_.reset();
  stepRun_ = 0;
  lastDuration_ = 0;
  recentShown_.clear();
  lostFragment_.reset();
  reordered_ = false;
  pause_.reset();
  pauseOpened_ = false;
}

FragmentBoxes ContainerAccount::fragmentBoxes() {
  return [this]() -> const std::vector<Mp4Fragment>& { return fragments(); };
}

std::optional<double> ContainerAccount::containerDuration() {
  return video::containerDuration(format_, stream_, fragmentBoxes());
}

std::optional<double> ContainerAccount::declaredDuration() {
  return video::declaredDuration(format_, stream_, fragmentBoxes());
}

bool ContainerAccount::dataFollowsBreak() {
  if (!fragmented_) return false;
  if (!boxChainBreak_) boxChainBreak_ = mp4BoxChainBreak(path_);
  return boxChainBreak_->has_value();
}

std::optional<bool> ContainerAccount::framesWholeByBytes() {
  if (!framesWhole_) {
    if (isMatroska(format_)) {
      framesWhole_ = matroskaFramesWhole(path_);
    } else if (isMp4(format_)) {
      // The index lists every sample of a file in one piece; a fragment's samples are listed only once its moof is
      // read, so a file in fragments must also hold every box it starts.
      const bool indexedWithin =
          !indexedDataEnd(const_cast<AVFormatContext&>(format_), const_cast<AVStream&>(stream_));
      framesWhole_ = indexedWithin && (!fragmented_ || mp4BoxesFit(path_));
    } else {
      framesWhole_ = std::optional<bool>();
    }
  }
  return *framesWhole_;
}

std::optional<double> ContainerAccount::firstLostSampleShown() {
  if (!isMp4(format_) || !lastShownAt_) return std::nullopt;
  if (!compositionOffsets_) compositionOffsets_ = mp4CompositionOffsets(path_, stream_.id);
  const std::optional<std::vector<std::int64_t>>& offsets = *compositionOffsets_;
  auto& stream = const_cast<AVStream&>(stream_);
  const int entries = avformat_index_get_entries_count(&stream);
  const std::int64_t fileSize = format_.pb ? avio_size(format_.pb) : -1;
  if (!offsets || offsets->size() != static_cast<std::size_t>(entries) || fileSize <= 0) return std::nullopt;
  // The index holds decoding times on the reading's timeline; a sample read tells how the table's offsets sit on it.
  std::optional<std::int64_t> shift, first;
  for (int i = 0; i < entries; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(&stream, i);
    const std::int64_t shown = saturatedAdd(entry->timestamp, (*offsets)[static_cast<std::size_t>(i)]);
    if (entry->pos == lastShownAt_->first) shift = lastShownAt_->second - shown;
    if (entry->pos + entry->size > fileSize) first = std::min(first.value_or(shown), shown);
  }
  if (!shift || !first) return std::nullopt;
  return secondsOf(saturatedAdd(*first, *shift));
}

std::optional<LostStretch> ContainerAccount::lossAtEnd(std::int64_t dataEndTick, bool endedEarly,
                                                       std::optional<std::int64_t> holeAmongLast, bool readToEnd) {
  const std::optional<double> declared = declaredDuration();
  const double dataEnd = secondsOf(dataEndTick);
  // Frames of the last group cut off end the data where their times leave a hole.
  const double stops = holeAmongLast ? std::min(dataEnd, secondsOf(*holeAmongLast)) : dataEnd;
  // The demuxer stopped before fragments the file still holds: a fragment lost before them moved them from where
  // the index places them, so the data read ends where the loss starts, not where the index says.
  if (fragmentsUnread()) {
    return LostStretch{LostStretch::Kind::damagedData, stops, std::nullopt,
                       damagedDataText(path_, stops, missingDetail())};
  }
  // An index that lists samples past the end of the file tells exactly where its data stops. An AVI file cut short
  // has lost its index; the one FFmpeg builds as it reads ends in the frame cut off, and its header counts them all.
  // A Matroska index (Cues written in front of the Clusters) lists keyframes only: it bounds where the data stops.
  const std::optional<double> indexed =
      indexedDataEnd(const_cast<AVFormatContext&>(format_), const_cast<AVStream&>(stream_));
  if (indexed && !isMatroska(format_)) {
    // The index dates the cut by the first sample missing in decoding order, which frames shown after that time
    // may still precede: an MP4's sample table tells which of them is shown first, whichever reading looks; else,
    // where the reading got to the end of the data, its frames tell which is the first missing.
    const std::optional<double> firstShown = firstLostSampleShown();
    const double start = firstShown ? *firstShown : readToEnd ? std::max(*indexed, stops) : *indexed;
    return LostStretch{LostStretch::Kind::cutShort, start, std::nullopt,
                       cutShortText(path_, start, declared, isAvi(format_) ? "its header" : "its index")};
  }
  if (segmentCut_) {
    // Bytes missing from the middle leave a hole in the times where the data stops.
    // A file that lost only what follows its last Cluster (its index, its tags) holds every frame, though the
    // demuxer finds the element after them cut off.
    if (framesWholeByBytes().value_or(false)) return std::nullopt;
    // Data resumes after holes in the times: losses from the middle, which the reading places (stream_damage.h).
    // Where the data then runs to the end its header declares, the holes, however many, are where the missing
    // bytes went; where it stops short of that end, bytes went missing at the end as well.
    constexpr double kMatroskaRounding = 1e-3;
    const bool reachesDeclaredEnd = declared && dataEnd + kMatroskaRounding >= *declared;
    if (!segmentHoles().empty() && reachesDeclaredEnd) return std::nullopt;
    // The data runs to its declared end, so the bytes went missing from the middle, where no fact tells a lost
    // Cluster from a pause: no time among the frames is named, and no end at the one declared.
    if (reachesDeclaredEnd) {
      return LostStretch{LostStretch::Kind::damagedData, stops, std::nullopt,
                         damagedDataText(path_, stops, kClustersMissingUntold)};
    }
    const double end = indexed ? std::min(stops, *indexed) : stops;
    return LostStretch{LostStretch::Kind::cutShort, end, std::nullopt, cutShortText(path_, end, declared, "its header")};
  }
  // The demuxer stops at a box that claims more than the file holds; the boxes after it are never read.
  if (dataFollowsBreak()) {
    return LostStretch{LostStretch::Kind::damagedData, stops, std::nullopt,
                       damagedDataText(path_, stops, kBoxChainBroken)};
  }
  if (endedEarly) {
    return LostStretch{LostStretch::Kind::cutShort, stops, std::nullopt, cutShortMidElementText(path_, stops)};
  }
  return std::nullopt;
}

}  // namespace tarnwick::video
