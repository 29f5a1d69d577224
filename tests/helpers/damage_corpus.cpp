/*
 * Produces damaged copies of video files and judges what a decoder still gets out of them.
 * writeDamagedCopy locates a target, either by parsing the MP4 or Matroska structure in the raw
 * bytes or by asking the demuxer for packet positions, then changes bytes there and writes the
 * copy. decodeEveryFrame turns a file into a list of frame times with picture hashes plus the
 * errors logged, and firstLostFrame compares two such lists. Random choices draw from the caller's
 * generator. A file that offers no place for the requested damage causes a std::runtime_error, so
 * a test cannot pass on an unharmed copy by accident.
 */
#include "tests/helpers/damage_corpus.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>

#include "platform/video/ffmpeg_support.h"
#include "tests/helpers/scratch_folder.h"
#include "tests/helpers/video_fixtures.h"

namespace tarnwick::fixtures {
namespace {

// A plain open, its log watched from before the probe so that what the demuxer says of the file is heard.
video::InputFormatPtr openWatched(const std::filesystem::path& path) {
  // Allocated here instead of by avformat_open_input, because the watch needs a context to attach
  // to before the file is probed.
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return nullptr;
  video::FormatLogWatchHandle watch(raw);
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return nullptr;  // the context is freed
  // The watch moves into the deleter and so lasts as long as the context. decodeEveryFrame fetches
  // it from there.
  return video::InputFormatPtr(raw, video::InputFormatDeleter{std::move(watch)});
}

// A template because the demuxer's and the decoder's watches have line types of their own. The
// texts are moved out, and the queue is emptied so that the next call does not meet them again.
template <class Line>
void keepErrors(std::deque<Line>& lines, std::vector<std::string>& into) {
  for (Line& line : lines) {
    // Concealment is reported at information level: `ffmpeg -v error` leaves it out.
    if (!line.text.starts_with("concealing ")) into.push_back(std::move(line.text));
  }
  lines.clear();
}

// The result depends on the order of the values, so two swapped rows change the hash of a picture.
std::uint64_t mix(std::uint64_t seed, std::uint64_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Only the visible bytes of each plane: padding past the width holds whatever the decoder left there.
std::uint64_t hashPlanes(const AVFrame& frame) {
  // Format and size go in first, so equal bytes laid out as another picture hash differently.
  std::uint64_t hash = mix(mix(mix(0, static_cast<std::uint64_t>(frame.format)), frame.width), frame.height);
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  if (!descriptor) return hash;
  // std::hash is only consistent within one run of the program, so these hashes may be compared in
  // memory but must not be stored as expected values.
  const std::hash<std::string_view> rowHash;
  for (int plane = 0; plane < 4 && frame.data[plane]; ++plane) {
    const int rowBytes = av_image_get_linesize(static_cast<AVPixelFormat>(frame.format), frame.width, plane);
    // Planes 1 and 2 can have fewer rows: in 4:2:0 a height of 5 gives 3 chroma rows, rounded up.
    // Planar RGB keeps its full height in them, and so does an alpha plane.
    const bool chroma = (plane == 1 || plane == 2) && !(descriptor->flags & AV_PIX_FMT_FLAG_RGB);
    const int rows = chroma ? AV_CEIL_RSHIFT(frame.height, descriptor->log2_chroma_h) : frame.height;
    for (int y = 0; y < rows; ++y) {
      // The offset is computed in a signed wide type because FFmpeg allows a negative line size
      // for pictures stored bottom up.
      const auto* row = reinterpret_cast<const char*>(frame.data[plane] + static_cast<std::ptrdiff_t>(y) *
                                                                              frame.linesize[plane]);
      hash = mix(hash, rowHash(std::string_view(row, static_cast<std::size_t>(rowBytes))));
    }
  }
  return hash;
}

// Takes frames until the decoder has none ready, which also makes room for the next packet. The
// caller's frame is reused and left empty.
void receiveAll(AVCodecContext& decoder, AVFrame& frame, std::vector<JudgedFrame>& into) {
  while (avcodec_receive_frame(&decoder, &frame) == 0) {
    const std::int64_t pts = frame.pts != AV_NOPTS_VALUE ? frame.pts : frame.best_effort_timestamp;
    into.push_back({pts, hashPlanes(frame)});
    av_frame_unref(&frame);
  }
}

// An EBML variable-size integer at `at`: its value (marker bit removed) and its length; absent past the end or
// for an invalid first byte. A size of all ones (unknown) comes back as UINT64_MAX.
struct Vint {
  std::uint64_t value = 0;
  std::size_t length = 0;
};
std::optional<Vint> readVint(std::string_view bytes, std::size_t at) {
  if (at >= bytes.size()) return std::nullopt;
  const auto first = static_cast<unsigned char>(bytes[at]);
  if (first == 0) return std::nullopt;
  // The position of the first set bit gives the length. For bytes 40 02 that is the second bit, so
  // the length is 2, the first byte without its marker is 0, and the value becomes 2. A first byte
  // of 0 was refused above, so the loop ends at 8 at the latest.
  std::size_t length = 1;
  while (!(first & (0x80 >> (length - 1)))) ++length;
  if (at + length > bytes.size()) return std::nullopt;
  std::uint64_t value = first & (0xFF >> length);
  // Compared with the marker removed: a lone FF leaves 7F, which equals FF >> 1 and therefore
  // means an unknown size.
  bool allOnes = value == (0xFFu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[at + i]);
    allOnes = allOnes && byte == 0xFF;
    value = (value << 8) | byte;
  }
  return Vint{allOnes ? UINT64_MAX : value, length};
}

// An element ID at `at` (the marker bit kept, as IDs are written), with its length.
std::optional<Vint> readId(std::string_view bytes, std::size_t at) {
  const auto id = readVint(bytes, at);
  // Matroska IDs are at most four bytes long, so a longer one means these bytes are not an
  // element.
  if (!id || id->length > 4) return std::nullopt;
  std::uint64_t raw = 0;
  // The bytes are read again because readVint drops the marker bit: 1F 43 B6 75 must come back as
  // 0x1F43B675 to match kClusterId.
  for (std::size_t i = 0; i < id->length; ++i) raw = (raw << 8) | static_cast<unsigned char>(bytes[at + i]);
  return Vint{raw, id->length};
}

constexpr std::uint64_t kCrc32Id = 0xBF, kTimestampId = 0xE7, kSimpleBlockId = 0xA3, kBlockGroupId = 0xA0,
                        kBlockId = 0xA1, kReferenceBlockId = 0xFB;

// Whether the block (SimpleBlock or Block payload) at `at` is flagged a keyframe; a Block carries no such flag.
bool simpleBlockIsKey(std::string_view bytes, std::size_t at) {
  const auto track = readVint(bytes, at);
  if (!track) return false;
  // The track number is followed by a two-byte time and then the flags. With a one-byte track
  // number the flags are the fourth byte.
  const std::size_t flags = at + track->length + 2;
  return flags < bytes.size() && (static_cast<unsigned char>(bytes[flags]) & 0x80);
}

// Whether the first block of the cluster whose children start at `at` is a keyframe.
std::optional<bool> firstBlockIsKey(std::string_view bytes, std::size_t at, std::size_t end) {
  // Other children, such as the timestamp, are stepped over by their size. An element that does
  // not parse or has no known size ends the search without an answer, as does a cluster without a
  // block, and matroskaClusters then drops the candidate.
  while (at < end) {
    const auto id = readId(bytes, at);
    if (!id) return std::nullopt;
    const auto size = readVint(bytes, at + id->length);
    if (!size || size->value == UINT64_MAX) return std::nullopt;
    const std::size_t data = at + id->length + size->length;
    if (id->value == kSimpleBlockId) return simpleBlockIsKey(bytes, data);
    if (id->value == kBlockGroupId) {  // a keyframe refers to no other block
      bool referring = false;
      // Bounded by the cluster's end as well, since a damaged group may claim more bytes than
      // there are.
      for (std::size_t child = data; child < std::min<std::size_t>(data + size->value, end);) {
        const auto childId = readId(bytes, child);
        const auto childSize = childId ? readVint(bytes, child + childId->length) : std::nullopt;
        if (!childSize) return std::nullopt;
        referring = referring || childId->value == kReferenceBlockId;
        child += childId->length + childSize->length + childSize->value;
      }
      return !referring;
    }
    at = data + size->value;
  }
  return std::nullopt;
}

struct Mp4Box {
  // A view into the bytes that were parsed, so they have to outlive the box.
  std::string_view type;
  std::size_t position = 0;
  std::size_t headerSize = 0;
  std::size_t end = 0;  // held at the end of the file
};

// The top-level boxes of an MP4, up to the first that does not parse.
std::vector<Mp4Box> mp4Boxes(std::string_view bytes) {
  std::vector<Mp4Box> boxes;
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(bytes[at + i]);
    std::size_t header = 8;
    // Size 1 announces a 64-bit size after the type, which makes the header 16 bytes. Size 0 means
    // that the box runs to the end of the file.
    if (size == 1 && at + 16 <= bytes.size()) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | static_cast<unsigned char>(bytes[at + i]);
      header = 16;
    } else if (size == 0) {
      size = bytes.size() - at;
    }
    // A box smaller than its own header is broken. Stopping here also keeps the loop from standing
    // still.
    if (size < header) break;
    // Compared with the bytes left, not with at + size, which could wrap for a huge 64-bit size.
    const std::size_t end = size > bytes.size() - at ? bytes.size() : at + size;
    boxes.push_back({bytes.substr(at + 4, 4), at, header, end});
    at = end;
  }
  return boxes;
}

// Only the first mdat counts. In a fragmented file that is the data of a single fragment, so
// random damage lands there.
std::optional<ByteSpan> mp4MediaData(std::string_view bytes) {
  for (const Mp4Box& box : mp4Boxes(bytes)) {
    if (box.type == "mdat") return ByteSpan{box.position + box.headerSize, box.end};
  }
  return std::nullopt;
}

Mp4Box secondFragment(std::string_view bytes) {
  int seen = 0;
  for (const Mp4Box& box : mp4Boxes(bytes)) {
    if (box.type == "moof" && ++seen == 2) return box;
  }
  throw std::runtime_error("damage: no second fragment");
}

constexpr std::uint64_t kSegmentId = 0x18538067, kClusterId = 0x1F43B675;

struct MatroskaElement {
  std::uint64_t id = 0;
  std::size_t position = 0;
  std::size_t end = 0;
};

// The children of a Matroska file's Segment in file order, up to one of unknown size (which runs to the end).
std::vector<MatroskaElement> matroskaSegmentChildren(std::string_view bytes) {
  const auto headerId = readId(bytes, 0);
  const auto headerSize = headerId ? readVint(bytes, headerId->length) : std::nullopt;
  if (!headerSize || headerSize->value == UINT64_MAX) throw std::runtime_error("damage: no EBML header");
  // The Segment follows directly after the EBML header element. Its own size is read only to find
  // where its children begin.
  const std::size_t segment = headerId->length + headerSize->length + headerSize->value;
  const auto segmentId = readId(bytes, segment);
  const auto segmentSize = segmentId ? readVint(bytes, segment + segmentId->length) : std::nullopt;
  if (!segmentSize || segmentId->value != kSegmentId) throw std::runtime_error("damage: no Matroska Segment");
  std::vector<MatroskaElement> children;
  for (std::size_t at = segment + segmentId->length + segmentSize->length; at < bytes.size();) {
    const auto id = readId(bytes, at);
    const auto size = id ? readVint(bytes, at + id->length) : std::nullopt;
    if (!size) break;
    const std::size_t data = at + id->length + size->length;
    // A size reaching past the file counts as unknown too: the element is listed up to the end of
    // the file and the walk stops, because no sibling can be located behind it.
    const bool known = size->value != UINT64_MAX && size->value <= bytes.size() - std::min(data, bytes.size());
    children.push_back({id->value, at, known ? data + size->value : bytes.size()});
    if (!known) break;
    at = data + size->value;
  }
  return children;
}

// Where each packet of the first video stream lies in the file, in decoding order.
struct PacketPlace {
  std::size_t position = 0;
  std::size_t size = 0;
  double shown = 0;  // presentation time, seconds
  bool key = false;
};

std::vector<PacketPlace> videoPackets(const std::filesystem::path& path) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
    throw std::runtime_error("damage: cannot open " + path.string());
  }
  const video::InputFormatPtr input(raw);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) throw std::runtime_error("damage: no stream information");
  const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) throw std::runtime_error("damage: no video stream");
  const double unit = av_q2d(input->streams[index]->time_base);
  std::vector<PacketPlace> packets;
  const video::PacketPtr packet = video::makePacket();
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    // A packet whose file position the demuxer does not know has a negative `pos` and cannot be
    // damaged in place, so it is left out.
    if (packet->stream_index == index && packet->pos >= 0) {
      packets.push_back({static_cast<std::size_t>(packet->pos), static_cast<std::size_t>(packet->size),
                         static_cast<double>(packet->pts) * unit, (packet->flags & AV_PKT_FLAG_KEY) != 0});
    }
    av_packet_unref(packet.get());
  }
  return packets;
}

// The packet right after the `group`th keyframe (counted from 0) in decoding order.
PacketPlace packetAfterKeyframe(const std::vector<PacketPlace>& packets, int group) {
  int seen = 0;
  for (std::size_t i = 0; i + 1 < packets.size(); ++i) {
    // `seen` advances on keyframes only. With keyframes at packets 0 and 90, group 1 yields packet
    // 91. If the next packet is a keyframe as well, the group has nothing to offer and the search
    // fails.
    if (packets[i].key && seen++ == group) {
      if (packets[i + 1].key) break;
      return packets[i + 1];
    }
  }
  throw std::runtime_error("damage: no packet after keyframe " + std::to_string(group));
}

// The byte at `at` with one bit flipped, the highest whose flip the judge sees change the pictures while FFmpeg
// logs an error; `copy` is left holding it.
void writeLoudBitFlip(const std::filesystem::path& original, const std::filesystem::path& copy, std::size_t at) {
  std::string bytes = readFile(original);
  if (at >= bytes.size()) throw std::runtime_error("damage: the byte lies past the end");
  const JudgedDecode intact = decodeEveryFrame(original);
  const auto kept = static_cast<unsigned char>(bytes[at]);
  for (int bit = 7; bit >= 0; --bit) {
    // Starts from the saved byte on each pass, so flips do not add up: 0x41 becomes 0xC1, then
    // 0x01. A pass writes and decodes the whole copy, up to eight times in all.
    bytes[at] = static_cast<char>(kept ^ (1u << bit));
    writeFile(copy, bytes);
    const JudgedDecode judged = decodeEveryFrame(copy);
    if (judged != intact && !judged.errors.empty()) return;
  }
  throw std::runtime_error("damage: no bit of byte " + std::to_string(at) + " is a loss FFmpeg reports");
}

// An H.264 packet in MP4 (4-byte NAL lengths) that opens with a slice no other frame refers to.
bool opensWithUnreferencedSlice(std::string_view bytes, const PacketPlace& packet) {
  // Five bytes are the 4-byte length plus the NAL header, so a packet must be longer to hold any
  // slice data.
  if (packet.key || packet.size <= 5 || packet.position + 5 > bytes.size()) return false;
  const auto header = static_cast<unsigned char>(bytes[packet.position + 4]);
  // The two bits under 0x60 say whether other pictures refer to the slice, and the low five give
  // the type, where 1 is a slice of a non-IDR picture. A header of 0x01 qualifies, while 0x41 is a
  // reference.
  return (header & 0x60) == 0 && (header & 0x1F) == 1;
}

// These four bytes are the ID of the EBML header. WebM files begin with it too and take the
// Matroska path.
bool isMatroska(std::string_view bytes) { return bytes.starts_with("\x1A\x45\xDF\xA3"); }

ByteSpan mediaData(std::string_view bytes) {
  if (isMatroska(bytes)) {
    const auto clusters = matroskaClusters(bytes);
    if (clusters.empty()) throw std::runtime_error("damage: no Matroska cluster");
    // The span includes the cluster headers, and anything stored between the clusters, whereas the
    // MP4 span starts behind the box header.
    return {clusters.front().position, clusters.back().end};
  }
  if (const auto span = mp4MediaData(bytes)) return *span;
  throw std::runtime_error("damage: no media data found");
}

// Both ends are included. How the generator's output maps to the range is up to the standard
// library, so a seed repeats a position only with the same one.
std::size_t pick(std::mt19937& random, std::size_t low, std::size_t high) {
  if (high < low) throw std::runtime_error("damage: no room in the media data");
  return std::uniform_int_distribution<std::size_t>(low, high)(random);
}

// A cluster neither first nor last, one that starts on a frame other than a keyframe when there is one.
MatroskaCluster pickCluster(std::string_view bytes, std::mt19937& random) {
  const auto clusters = matroskaClusters(bytes);
  if (clusters.size() < 3) throw std::runtime_error("damage: too few clusters");
  // Dropping both ends needs the three clusters checked above. With exactly three, the middle one
  // is the only choice.
  std::vector<MatroskaCluster> inner(clusters.begin() + 1, clusters.end() - 1);
  std::vector<MatroskaCluster> nonKey;
  std::ranges::copy_if(inner, std::back_inserter(nonKey), [](const auto& c) { return !c.startsOnKeyframe; });
  const auto& from = nonKey.empty() ? inner : nonKey;
  return from[pick(random, 0, from.size() - 1)];
}

std::string noise(std::size_t count, std::mt19937& random) {
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

}  // namespace

// Judges a file by decoding its first choice of video stream from start to end. If setup fails it
// returns early, before `opened` is set, instead of throwing, so a copy too broken to open can
// still be compared.
JudgedDecode decodeEveryFrame(const std::filesystem::path& path) {
  JudgedDecode result;
  const video::InputFormatPtr input = openWatched(path);
  if (!input) return result;
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return result;
  const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return result;
  const AVStream& stream = *input->streams[index];
  const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
  if (!codec) return result;
  const video::CodecContextPtr decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), stream.codecpar) < 0) return result;
  decoder->thread_count = 1;  // one thread decodes the same way every time
  decoder->pkt_timebase = stream.time_base;
  // Attached before avcodec_open2 so that messages from opening are caught. Being declared after
  // the decoder, it is also destroyed before it.
  const video::DecoderLogWatchHandle decoderWatch(*decoder);
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return result;
  result.opened = true;
  result.secondsPerTick = av_q2d(stream.time_base);

  const video::PacketPtr packet = video::makePacket();
  const video::FramePtr frame = video::makeFrame();
  std::deque<video::FormatLogWatch::Line> formatLines;
  std::deque<video::DecoderLogWatch::Line> decoderLines;
  // Runs after each packet and once after the final flush, so messages are gathered roughly in the
  // order of the packets that caused them.
  const auto takeErrors = [&] {
    input.get_deleter().logWatch.watch()->takeLines(formatLines);
    decoderWatch.watch()->takeLines(decoderLines);
    keepErrors(formatLines, result.errors);
    keepErrors(decoderLines, result.errors);
  };
  // A read error ends the data as the end of the file does; a packet the decoder refuses is passed over.
  while (video::readFrameWatched(input.get(), packet.get()) >= 0) {
    if (packet->stream_index == index) {
      // The return value is ignored so that one refused packet does not end the judgement. Frames
      // that are ready are collected straight after.
      avcodec_send_packet(decoder.get(), packet.get());
      receiveAll(*decoder, *frame, result.frames);
    }
    av_packet_unref(packet.get());
    takeErrors();
  }
  // A null packet starts draining. Without it the frames the decoder holds back for reordering
  // would be missing from the end.
  avcodec_send_packet(decoder.get(), nullptr);
  receiveAll(*decoder, *frame, result.frames);
  takeErrors();
  return result;
}

// Gives the time, in seconds from the original's timeline origin, of the earliest original frame
// that has no equal in the copy. It throws when there is none, so a damage without effect is
// noticed.
double firstLostFrame(const std::filesystem::path& original, const std::filesystem::path& copy) {
  const double origin = video::timelineOrigin(*video::openInputFile(original.string()));
  const JudgedDecode whole = decodeEveryFrame(original), damaged = decodeEveryFrame(copy);
  std::vector<JudgedFrame> frames = whole.frames;
  // Sorted by time so that the first miss found is also the earliest one shown.
  std::ranges::sort(frames, {}, &JudgedFrame::pts);
  for (const JudgedFrame& frame : frames) {
    if (std::ranges::find(damaged.frames, frame) == damaged.frames.end()) {
      return static_cast<double>(frame.pts) * whole.secondsPerTick - origin;
    }
  }
  throw std::runtime_error("the copy lost no frame");
}

std::vector<MatroskaCluster> matroskaClusters(std::string_view bytes) {
  std::vector<MatroskaCluster> clusters;
  // The cluster ID's bytes as written.
  constexpr std::string_view kId("\x1F\x43\xB6\x75", 4);
  // Searches for the ID byte by byte instead of following element sizes, so clusters behind a
  // broken element are still found. The same four bytes can occur by chance in compressed data, so
  // a hit must also have a readable size, a timestamp as its first child (after an optional
  // checksum) and a readable block.
  for (std::size_t at = bytes.find(kId); at != std::string_view::npos; at = bytes.find(kId, at + 1)) {
    const auto size = readVint(bytes, at + 4);
    if (!size) continue;
    const std::size_t children = at + 4 + size->length;
    std::size_t child = children;
    auto first = readId(bytes, child);
    if (first && first->value == kCrc32Id) {  // Matroska (not WebM) muxers checksum every cluster
      const auto crcSize = readVint(bytes, child + first->length);
      if (!crcSize) continue;
      child += first->length + crcSize->length + crcSize->value;
      first = readId(bytes, child);
    }
    if (!first || first->value != kTimestampId) continue;
    // A cluster of unknown size is given the end of the file, so its span also covers the clusters
    // after it. A known size is held to the file's end.
    const std::size_t end = size->value == UINT64_MAX ? bytes.size()
                                                      : std::min<std::size_t>(children + size->value, bytes.size());
    const auto key = firstBlockIsKey(bytes, children, end);
    if (!key) continue;
    clusters.push_back({.position = at, .headerSize = 4 + size->length, .end = end, .startsOnKeyframe = *key});
  }
  return clusters;
}

// Without a default case, compilers that check enum switches can point out a new damage that lacks
// a name. The last return serves values outside the enumeration.
std::string_view damageName(Damage damage) {
  switch (damage) {
    case Damage::none: return "untouched";
    case Damage::cutShort: return "cut short";
    case Damage::zeroedBlock: return "2000 bytes zeroed";
    case Damage::randomBytes: return "3000 bytes of noise";
    case Damage::zerosBeforeCluster: return "64 zero bytes before a cluster";
    case Damage::noiseBeforeCluster: return "1500 noise bytes before a cluster";
    case Damage::clusterHeaderNoise: return "cluster header overwritten";
    case Damage::secondFragmentRenamed: return "second moof renamed free";
    case Damage::secondFragmentZeroed: return "second moof's body zeroed";
    case Damage::sliceHeaderBitFirstGroup: return "a slice header bit in the first group";
    case Damage::sliceHeaderBitSecondGroup: return "a slice header bit in the second group";
    case Damage::nalLengthSaturated: return "NAL length ff ff ff ff on an unreferenced frame";
    case Damage::indexCut: return "Cues cut off";
    case Damage::lastByteCut: return "last byte cut";
    case Damage::lastClusterCut: return "cut inside the last cluster";
    case Damage::middleBytesDeleted: return "777 bytes deleted from a fragment after the midpoint";
  }
  return "?";
}

// These kinds aim at clusters or at the elements behind them. On an MP4 the helpers find no such
// target, so callers should ask here first.
bool onlyForMatroska(Damage damage) {
  return damage == Damage::zerosBeforeCluster || damage == Damage::noiseBeforeCluster ||
         damage == Damage::clusterHeaderNoise || damage == Damage::indexCut || damage == Damage::lastClusterCut;
}

// Three of these kinds work on Matroska only, so for an MP4 the list has to be filtered with
// onlyForMatroska.
std::vector<Damage> everydayDamage() {
  return {Damage::none, Damage::cutShort, Damage::zeroedBlock, Damage::randomBytes, Damage::zerosBeforeCluster,
          Damage::noiseBeforeCluster, Damage::clusterHeaderNoise};
}

namespace {

std::string damagedCopy(const std::string& original, Damage damage, std::mt19937& random) {
  std::string bytes = original;
  // Evaluated for every kind, so a file without recognisable media data throws even for
  // Damage::none.
  const ByteSpan data = mediaData(bytes);
  const std::size_t length = data.end - data.begin;
  // Away from both ends of the data, so every kind of damage lands among frames.
  const std::size_t low = data.begin + length / 10, high = data.end - length / 10;
  switch (damage) {
    case Damage::none:
      break;
    case Damage::cutShort:
      bytes.resize(pick(random, low, high));
      break;
    case Damage::zeroedBlock: {
      // The upper bound is lowered by the block's size so that its last byte stays below `high`.
      // The noise case does the same with 3000.
      const std::size_t at = pick(random, low, high - 2000);
      std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 2000, '\0');
      break;
    }
    case Damage::randomBytes: {
      // Drawn in a statement of its own, before the noise. As arguments of one call the two draws
      // would have no fixed order, and the same seed could give different copies.
      const std::size_t at = pick(random, low, high - 3000);
      bytes.replace(at, 3000, noise(3000, random));
      break;
    }
    case Damage::zerosBeforeCluster:
      // Inserting moves all that follows by 64 bytes, so positions recorded in the file's index no
      // longer match the later clusters.
      bytes.insert(pickCluster(bytes, random).position, 64, '\0');
      break;
    case Damage::noiseBeforeCluster: {
      const std::size_t at = pickCluster(bytes, random).position;
      bytes.insert(at, noise(1500, random));
      break;
    }
    case Damage::clusterHeaderNoise: {
      const MatroskaCluster cluster = pickCluster(bytes, random);
      // Replaced by the same number of bytes, so the file keeps its length and only the ID and the
      // size are lost.
      bytes.replace(cluster.position, cluster.headerSize, noise(cluster.headerSize, random));
      break;
    }
    case Damage::secondFragmentRenamed:
      // The type follows the 4-byte size. Readers skip a "free" box, and since the size stays
      // intact the next box is still found.
      bytes.replace(secondFragment(bytes).position + 4, 4, "free");
      break;
    case Damage::secondFragmentZeroed: {
      const Mp4Box fragment = secondFragment(bytes);
      // The header survives, so the box can be stepped over although its contents are gone.
      const std::size_t body = fragment.position + fragment.headerSize;
      std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(body),
                bytes.begin() + static_cast<std::ptrdiff_t>(fragment.end), '\0');
      break;
    }
    case Damage::indexCut: {
      const auto children = matroskaSegmentChildren(bytes);
      const auto lastCluster =
          std::ranges::find(children.rbegin(), children.rend(), kClusterId, &MatroskaElement::id);
      // Searching backwards, the end means no cluster at all, and the first hit at once means that
      // the cluster is the last child. Either way there is no index to cut.
      if (lastCluster == children.rend() || lastCluster == children.rbegin()) {
        throw std::runtime_error("damage: nothing follows the last cluster");
      }
      bytes.resize(lastCluster->end);
      break;
    }
    case Damage::lastByteCut:
      bytes.pop_back();
      break;
    case Damage::middleBytesDeleted: {
      // From the first fragment at or after the midpoint on: no packet read before the break is touched.
      const std::size_t at = bytes.find("moof", bytes.size() / 2);
      if (at == std::string::npos || at < 4) throw std::runtime_error("damage: no fragment after the midpoint");
      // The match is the box's type, and its size field lies four bytes before it, so the cut
      // begins at the box itself. All later data moves up by up to 777 bytes.
      bytes.erase(at - 4, 777);
      break;
    }
    case Damage::lastClusterCut: {
      const MatroskaCluster last = matroskaClusters(bytes).back();
      const std::size_t data = last.position + last.headerSize;
      // Cuts in the second half of the cluster's contents and removes at least one byte: contents
      // from 1000 to 2000 leave a file of 1500 to 1999 bytes.
      bytes.resize(pick(random, data + (last.end - data) / 2, last.end - 1));
      break;
    }
    // These targets are found through the demuxer, which opens a path, not bytes in memory.
    // writeDamagedCopy deals with them before it gets here.
    case Damage::sliceHeaderBitFirstGroup:
    case Damage::sliceHeaderBitSecondGroup:
    case Damage::nalLengthSaturated:
      throw std::runtime_error("damage: a packet's damage needs the file");
  }
  return bytes;
}

}  // namespace

// Entry point for all kinds of damage. Those aimed at a particular packet are handled here and do
// not touch `random`; the rest goes through damagedCopy.
void writeDamagedCopy(const std::filesystem::path& original, const std::filesystem::path& copy, Damage damage,
                      std::mt19937& random) {
  constexpr std::size_t kIntoSliceHeader = 6;  // past the 4-byte NAL length and the NAL header
  constexpr double kSaturatedFrom = 0.8;
  switch (damage) {
    case Damage::sliceHeaderBitFirstGroup:
    case Damage::sliceHeaderBitSecondGroup: {
      const PacketPlace packet =
          packetAfterKeyframe(videoPackets(original), damage == Damage::sliceHeaderBitFirstGroup ? 0 : 1);
      // The byte to flip has index 6, so the packet needs at least seven bytes for it to belong to
      // this packet.
      if (packet.size <= kIntoSliceHeader) throw std::runtime_error("damage: the packet is too small");
      return writeLoudBitFlip(original, copy, packet.position + kIntoSliceHeader);
    }
    case Damage::nalLengthSaturated: {
      std::string bytes = readFile(original);
      std::optional<PacketPlace> chosen;
      for (const PacketPlace& packet : videoPackets(original)) {
        // The small tolerance keeps a frame whose time comes out just under 0.8 through rounding.
        if (packet.shown < kSaturatedFrom - 1e-6 || !opensWithUnreferencedSlice(bytes, packet)) continue;
        // Packets arrive in decoding order, which B-frames make differ from the order shown, so
        // the earliest by time has to be searched for.
        if (!chosen || packet.shown < chosen->shown) chosen = packet;
      }
      if (!chosen) throw std::runtime_error("damage: no unreferenced frame from 0.8 s on");
      // The length now claims 4294967295 bytes, far more than the packet has left. The file's size
      // and the other packets stay as they were.
      bytes.replace(chosen->position, 4, "\xFF\xFF\xFF\xFF");
      return writeFile(copy, bytes);
    }
    default:
      return writeFile(copy, damagedCopy(readFile(original), damage, random));
  }
}

namespace {

std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  // The cast to an unsigned byte matters: where char is signed, FF would widen to all ones and
  // spoil the higher bytes.
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

void putBigEndian32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * (3 - i)));
}

}  // namespace

// With B-frames, pictures are stored in another order than they are shown. An MP4 records the
// difference as composition offsets, the table that raiseCompositionOffset edits.
void writeBFrameRecording(const std::filesystem::path& path) {
  writeVideoFixture(path, {.width = 360,
                           .height = 640,
                           .frameTimes = regularFrameTimes(180, 30),
                           .keyframeInterval = 90,
                           .bFrames = 3,
                           .movingTexture = true});
}

// Delays one sample, counted from 0 in decoding order, by one frame duration, changing the string
// in place. It uses the first stts and ctts behind the moov, so the track in question has to come
// first there.
void raiseCompositionOffset(std::string& mp4Bytes, std::size_t sample) {
  // Takes the last "moov" because the search is a plain text search: starting behind the media
  // data keeps chance matches in it out.
  const std::size_t moov = mp4Bytes.rfind("moov");
  const std::size_t stts = mp4Bytes.find("stts", moov), ctts = mp4Bytes.find("ctts", moov);
  if (moov == std::string::npos || stts == std::string::npos || ctts == std::string::npos) {
    throw std::runtime_error("no composition offsets after the media data");
  }
  // Counted from the type: 4 bytes of type, 4 of version and flags, 4 of entry count, 4 of sample
  // count, then the duration. Only the first entry is read, so an even frame rate is assumed.
  const std::uint32_t frameDuration = bigEndian32(mp4Bytes, stts + 16);
  std::size_t first = 0;
  for (std::uint32_t entry = 0; entry < bigEndian32(mp4Bytes, ctts + 8); ++entry) {
    const std::size_t at = ctts + 12 + 8 * std::size_t{entry};
    const std::uint32_t count = bigEndian32(mp4Bytes, at);
    // `first` is the number of the entry's first sample. With counts 1, 4 and 1 the entries cover
    // samples 0, 1 to 4, and 5. An entry shared by several samples is refused because changing it
    // would move them all.
    if (sample < first + count) {
      if (count != 1) throw std::runtime_error("the sample shares its composition offset with others");
      putBigEndian32(mp4Bytes, at + 4, bigEndian32(mp4Bytes, at + 4) + frameDuration);
      return;
    }
    first += count;
  }
  throw std::runtime_error("no composition offset for the sample");
}

// Rewrites the decode time at which one track's part of a fragment starts, in ticks of that
// track's time scale. Fragments are counted from 1.
void setFragmentStart(std::string& mp4Bytes, int fragment, std::uint32_t track, std::uint64_t start) {
  for (std::size_t at = 0; at + 8 <= mp4Bytes.size();) {
    const std::size_t size = bigEndian32(mp4Bytes, at);
    // Sizes 0 and 1 have special meanings that this walk does not follow, so it stops there and
    // the call ends in the exception.
    if (size < 8) break;
    if (mp4Bytes.compare(at + 4, 4, "moof") == 0 && --fragment == 0) {
      // A failed search returns npos, which is larger than any offset, so the same comparison ends
      // the loop at the last traf and skips one lacking either box. The track number stands 8
      // bytes after the start of the "tfhd" type.
      for (std::size_t traf = mp4Bytes.find("traf", at); traf < at + size; traf = mp4Bytes.find("traf", traf + 4)) {
        const std::size_t header = mp4Bytes.find("tfhd", traf), time = mp4Bytes.find("tfdt", traf);
        if (header >= at + size || time >= at + size || bigEndian32(mp4Bytes, header + 8) != track) continue;
        // Version 1 stores the start in 64 bits. In version 0 the field is only four bytes wide,
        // and writing eight would overwrite what follows.
        if (mp4Bytes[time + 4] != 1) throw std::runtime_error("the fragment states its start in 32 bits");
        putBigEndian32(mp4Bytes, time + 8, static_cast<std::uint32_t>(start >> 32));
        putBigEndian32(mp4Bytes, time + 12, static_cast<std::uint32_t>(start));
        return;
      }
      break;
    }
    at += size;
  }
  throw std::runtime_error("no such fragment of the track");
}

}  // namespace tarnwick::fixtures
