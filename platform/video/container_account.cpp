#include "platform/video/container_account.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <string_view>

#include "platform/video/gap_judge.h"
#include "platform/video/tick_math.h"

namespace tarnwick::video {

namespace {

bool isMatroska(const AVFormatContext& format) {
  return format.iformat && std::string_view(format.iformat->name).find("matroska") != std::string_view::npos;
}

bool isMp4(const AVFormatContext& format) {
  return format.iformat && std::string_view(format.iformat->name).find("mp4") != std::string_view::npos;
}

std::string openingBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes(4096, '\0');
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

bool isType(const BoxHeader& header, std::string_view type) {
  return std::string_view(header.type.data(), 4) == type;
}

}  // namespace

std::optional<std::int64_t> matroskaSegmentEnd(const std::string& bytes) {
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
  return static_cast<std::int64_t>(at + static_cast<std::size_t>(segmentSize->length) + segmentSize->value);
}

bool mp4HasMovieFragments(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // The top-level boxes up to the movie box, then the movie box's children: a few headers, however long the file.
  for (int boxes = 0; boxes < 64; ++boxes) {
    const std::streamoff at = file.tellg();
    const std::optional<BoxHeader> box = readBoxHeader(file);
    if (!box) return false;
    if (isType(*box, "moof")) return true;
    if (isType(*box, "moov")) {
      const std::uint64_t end = box->size ? static_cast<std::uint64_t>(at) + box->size : UINT64_MAX;
      for (int children = 0; children < 4096; ++children) {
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

ContainerAccount::ContainerAccount(const AVFormatContext& format, const AVStream& stream, std::string path)
    : format_(format), stream_(stream), path_(std::move(path)) {
  if (isMatroska(format)) segmentEnd_ = matroskaSegmentEnd(openingBytes(path_));
  const std::int64_t fileSize = format.pb ? avio_size(format.pb) : -1;
  segmentCut_ = segmentEnd_ && fileSize > 0 && *segmentEnd_ > fileSize;
  fragmented_ = isMp4(format) && mp4HasMovieFragments(path_);
}

double ContainerAccount::secondsOf(std::int64_t ticks) const {
  return static_cast<double>(ticks) * av_q2d(stream_.time_base);
}

const std::optional<ContainerAccount::Hole>& ContainerAccount::segmentHole(const AVIOInterruptCB& interrupt) {
  if (segmentCut_ && !scanned_) {
    scanned_ = true;
    scanForSegmentHole(interrupt);
  }
  return segmentHole_;
}

// The first hole in the packets' times, judged window by window as a gap the demuxer skipped would be.
void ContainerAccount::scanForSegmentHole(const AVIOInterruptCB& interrupt) {
  std::vector<std::pair<std::int64_t, bool>> window;  // the latest packets' times and keyframe flags
  bool fromStart = true;
  auto look = [&](std::int64_t stamp, bool key) {
    window.push_back({stamp, key});
    if (window.size() < 2 * kGapPackets) return false;
    SkippedGap gap;
    for (std::size_t i = 0; i < window.size(); ++i) {
      if (i < kGapPackets) {
        gap.before.push_back(window[i].first);
      } else {
        gap.after.push_back(window[i].first);
        gap.afterKey.push_back(window[i].second);
      }
    }
    gap.atStreamStart = fromStart;
    const GapVerdict verdict = judgeSkippedGap(gap, std::clamp(stream_.codecpar->video_delay, 0, 16), false);
    if (verdict.kind == GapVerdict::Kind::hole) {
      segmentHole_ = Hole{verdict.holeStart, verdict.resumesAt};
      return true;
    }
    window.erase(window.begin(), window.begin() + kGapPackets);
    fromStart = false;
    return false;
  };
  try {
    InputFormatPtr format = openInputFile(path_, interrupt);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      if (static_cast<int>(i) != stream_.index) format->streams[i]->discard = AVDISCARD_ALL;
    }
    PacketPtr packet = makePacket();
    bool found = false;
    while (!found && av_read_frame(format.get(), packet.get()) >= 0) {
      if (packet->stream_index == stream_.index) {
        const std::int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (stamp != AV_NOPTS_VALUE) found = look(stamp, packet->flags & AV_PKT_FLAG_KEY);
      }
      av_packet_unref(packet.get());
      if (interrupt.callback && interrupt.callback(interrupt.opaque)) break;
    }
  } catch (const MediaFrameworkError&) {
    // The reading itself reports what keeps the file from being read.
  }
}

std::optional<std::int64_t> ContainerAccount::notePacket(const AVPacket& packet) {
  if (!fragmented_ || packet.dts == AV_NOPTS_VALUE) return std::nullopt;
  std::optional<std::int64_t> missingFrom;
  // Samples carry exact durations: a packet that starts later than the one before it ends follows missing
  // samples. At least half a frame, since some writers round a fragment's start to their own clock.
  if (decodeEnd_ && latestShown_ && packet.dts > *decodeEnd_ &&
      saturatedSub(packet.dts, *decodeEnd_) > lastDuration_ / 2) {
    missingFrom = saturatedAdd(*latestShown_, lastDuration_);
  }
  // Where the demuxer passes on no duration, a run of equal steps stands for it; an uneven run says nothing.
  std::int64_t duration = packet.duration;
  if (lastDts_) {
    const std::int64_t step = saturatedSub(packet.dts, *lastDts_);
    if (!steps_.empty() && step != steps_.back()) steps_.clear();
    if (!missingFrom || packet.duration > 0) steps_.push_back(step);
  }
  if (duration <= 0 && steps_.size() >= kSteadySteps) duration = steps_.back();
  lastDts_ = packet.dts;
  if (duration > 0) {
    decodeEnd_ = saturatedAdd(packet.dts, duration);
    lastDuration_ = duration;
  } else {
    decodeEnd_.reset();  // nothing says where the next sample starts
  }
  if (missingFrom) steps_.clear();
  if (packet.pts != AV_NOPTS_VALUE) latestShown_ = std::max(latestShown_.value_or(kTickMin), packet.pts);
  return missingFrom;
}

void ContainerAccount::restart() {
  decodeEnd_.reset();
  latestShown_.reset();
  lastDts_.reset();
  steps_.clear();
  lastDuration_ = 0;
}

std::optional<double> ContainerAccount::declaredDuration() const {
  if (format_.duration != AV_NOPTS_VALUE && format_.duration > 0) {
    return static_cast<double>(format_.duration) / AV_TIME_BASE;
  }
  if (stream_.duration != AV_NOPTS_VALUE && stream_.duration > 0) {
    return static_cast<double>(stream_.duration) * av_q2d(stream_.time_base);
  }
  return std::nullopt;
}

bool ContainerAccount::reachesDeclaredEnd(std::int64_t dataEndTick, std::int64_t frameStepTicks) const {
  const std::optional<double> declared = declaredDuration();
  const double slack = frameStepTicks > 0 ? secondsOf(frameStepTicks) / 2 : 0.0;
  return declared && secondsOf(dataEndTick) + slack >= *declared;
}

std::optional<LostStretch> ContainerAccount::cutShortStretch(std::int64_t dataEndTick, bool endedEarly,
                                                             std::int64_t frameStepTicks,
                                                             std::optional<std::int64_t> holeAmongLast) {
  const std::optional<double> declared = declaredDuration();
  const double dataEnd = secondsOf(dataEndTick);
  // An index that lists samples past the end of the file tells exactly where its data stops.
  if (const std::optional<double> indexed =
          indexedDataEnd(const_cast<AVFormatContext&>(format_), const_cast<AVStream&>(stream_))) {
    return LostStretch{LostStretch::Kind::cutShort, *indexed, std::nullopt,
                       cutShortText(path_, *indexed, declared, "its index")};
  }
  if (segmentCut_) {
    // Bytes missing from the middle leave a hole in the times where the data stops.
    if (segmentHole_) {
      std::optional<double> resumes;
      if (segmentHole_->resumesAt) resumes = secondsOf(*segmentHole_->resumesAt);
      const double stops = secondsOf(segmentHole_->start);
      return LostStretch{LostStretch::Kind::cutShort, stops, resumes, cutShortText(path_, stops, declared, "its header")};
    }
    // A file that lost only what follows its last frame (its index, its tags) holds every frame, though the
    // demuxer finds the element after them cut off; what the decoder says of a torn last frame still counts.
    if (reachesDeclaredEnd(dataEndTick, frameStepTicks) && !holeAmongLast) return std::nullopt;
    const double stops = holeAmongLast ? std::min(dataEnd, secondsOf(*holeAmongLast)) : dataEnd;
    return LostStretch{LostStretch::Kind::cutShort, stops, std::nullopt,
                       cutShortText(path_, stops, declared, "its header")};
  }
  if (endedEarly) {
    return LostStretch{LostStretch::Kind::cutShort, dataEnd, std::nullopt, cutShortMidElementText(path_, dataEnd)};
  }
  return std::nullopt;
}

}  // namespace tarnwick::video
