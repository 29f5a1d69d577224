#include "tests/helpers/damage_corpus.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>

#include "platform/video/ffmpeg_support.h"

namespace tarnwick::fixtures {
namespace {

struct InputCloser {
  void operator()(AVFormatContext* input) const { avformat_close_input(&input); }
};
using PlainInputPtr = std::unique_ptr<AVFormatContext, InputCloser>;

std::uint64_t mix(std::uint64_t seed, std::uint64_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Only the visible bytes of each plane: padding past the width holds whatever the decoder left there.
std::uint64_t hashPlanes(const AVFrame& frame) {
  std::uint64_t hash = mix(mix(mix(0, static_cast<std::uint64_t>(frame.format)), frame.width), frame.height);
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  if (!descriptor) return hash;
  const std::hash<std::string_view> rowHash;
  for (int plane = 0; plane < 4 && frame.data[plane]; ++plane) {
    const int rowBytes = av_image_get_linesize(static_cast<AVPixelFormat>(frame.format), frame.width, plane);
    const bool chroma = (plane == 1 || plane == 2) && !(descriptor->flags & AV_PIX_FMT_FLAG_RGB);
    const int rows = chroma ? AV_CEIL_RSHIFT(frame.height, descriptor->log2_chroma_h) : frame.height;
    for (int y = 0; y < rows; ++y) {
      const auto* row = reinterpret_cast<const char*>(frame.data[plane] + static_cast<std::ptrdiff_t>(y) *
                                                                              frame.linesize[plane]);
      hash = mix(hash, rowHash(std::string_view(row, static_cast<std::size_t>(rowBytes))));
    }
  }
  return hash;
}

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
  std::size_t length = 1;
  while (!(first & (0x80 >> (length - 1)))) ++length;
  if (at + length > bytes.size()) return std::nullopt;
  std::uint64_t value = first & (0xFF >> length);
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
  if (!id || id->length > 4) return std::nullopt;
  std::uint64_t raw = 0;
  for (std::size_t i = 0; i < id->length; ++i) raw = (raw << 8) | static_cast<unsigned char>(bytes[at + i]);
  return Vint{raw, id->length};
}

constexpr std::uint64_t kCrc32Id = 0xBF, kTimestampId = 0xE7, kSimpleBlockId = 0xA3, kBlockGroupId = 0xA0,
                        kBlockId = 0xA1, kReferenceBlockId = 0xFB;

// Whether the block (SimpleBlock or Block payload) at `at` is flagged a keyframe; a Block carries no such flag.
bool simpleBlockIsKey(std::string_view bytes, std::size_t at) {
  const auto track = readVint(bytes, at);
  if (!track) return false;
  const std::size_t flags = at + track->length + 2;
  return flags < bytes.size() && (static_cast<unsigned char>(bytes[flags]) & 0x80);
}

// Whether the first block of the cluster whose children start at `at` is a keyframe.
std::optional<bool> firstBlockIsKey(std::string_view bytes, std::size_t at, std::size_t end) {
  while (at < end) {
    const auto id = readId(bytes, at);
    if (!id) return std::nullopt;
    const auto size = readVint(bytes, at + id->length);
    if (!size || size->value == UINT64_MAX) return std::nullopt;
    const std::size_t data = at + id->length + size->length;
    if (id->value == kSimpleBlockId) return simpleBlockIsKey(bytes, data);
    if (id->value == kBlockGroupId) {  // a keyframe refers to no other block
      bool referring = false;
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

std::optional<ByteSpan> mp4MediaData(std::string_view bytes) {
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(bytes[at + i]);
    std::size_t header = 8;
    if (size == 1 && at + 16 <= bytes.size()) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | static_cast<unsigned char>(bytes[at + i]);
      header = 16;
    } else if (size == 0) {
      size = bytes.size() - at;
    }
    if (size < header) return std::nullopt;
    if (bytes.substr(at + 4, 4) == "mdat") return ByteSpan{at + header, std::min<std::size_t>(at + size, bytes.size())};
    at += size;
  }
  return std::nullopt;
}

bool isMatroska(std::string_view bytes) { return bytes.starts_with("\x1A\x45\xDF\xA3"); }

ByteSpan mediaData(std::string_view bytes) {
  if (isMatroska(bytes)) {
    const auto clusters = matroskaClusters(bytes);
    if (clusters.empty()) throw std::runtime_error("damage: no Matroska cluster");
    return {clusters.front().position, clusters.back().end};
  }
  if (const auto span = mp4MediaData(bytes)) return *span;
  throw std::runtime_error("damage: no media data found");
}

std::size_t pick(std::mt19937& random, std::size_t low, std::size_t high) {
  if (high < low) throw std::runtime_error("damage: no room in the media data");
  return std::uniform_int_distribution<std::size_t>(low, high)(random);
}

// A cluster neither first nor last, one that starts on a frame other than a keyframe when there is one.
MatroskaCluster pickCluster(std::string_view bytes, std::mt19937& random) {
  const auto clusters = matroskaClusters(bytes);
  if (clusters.size() < 3) throw std::runtime_error("damage: too few clusters");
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

JudgedDecode decodeEveryFrame(const std::filesystem::path& path) {
  JudgedDecode result;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return result;
  const PlainInputPtr input(raw);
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
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return result;
  result.opened = true;
  result.secondsPerTick = av_q2d(stream.time_base);

  const video::PacketPtr packet = video::makePacket();
  const video::FramePtr frame = video::makeFrame();
  // A read error ends the data as the end of the file does; a packet the decoder refuses is passed over.
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    if (packet->stream_index == index) {
      avcodec_send_packet(decoder.get(), packet.get());
      receiveAll(*decoder, *frame, result.frames);
    }
    av_packet_unref(packet.get());
  }
  avcodec_send_packet(decoder.get(), nullptr);
  receiveAll(*decoder, *frame, result.frames);
  return result;
}

std::vector<MatroskaCluster> matroskaClusters(std::string_view bytes) {
  std::vector<MatroskaCluster> clusters;
  // The cluster ID's bytes as written.
  constexpr std::string_view kId("\x1F\x43\xB6\x75", 4);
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
    const std::size_t end = size->value == UINT64_MAX ? bytes.size()
                                                      : std::min<std::size_t>(children + size->value, bytes.size());
    const auto key = firstBlockIsKey(bytes, children, end);
    if (!key) continue;
    clusters.push_back({.position = at, .headerSize = 4 + size->length, .end = end, .startsOnKeyframe = *key});
  }
  return clusters;
}

std::string_view damageName(Damage damage) {
  switch (damage) {
    case Damage::none: return "untouched";
    case Damage::cutShort: return "cut short";
    case Damage::zeroedBlock: return "2000 bytes zeroed";
    case Damage::randomBytes: return "3000 bytes of noise";
    case Damage::zerosBeforeCluster: return "64 zero bytes before a cluster";
    case Damage::noiseBeforeCluster: return "1500 noise bytes before a cluster";
    case Damage::clusterHeaderNoise: return "cluster header overwritten";
  }
  return "?";
}

bool onlyForMatroska(Damage damage) {
  return damage == Damage::zerosBeforeCluster || damage == Damage::noiseBeforeCluster ||
         damage == Damage::clusterHeaderNoise;
}

std::string damagedCopy(const std::string& original, Damage damage, std::mt19937& random) {
  std::string bytes = original;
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
      const std::size_t at = pick(random, low, high - 2000);
      std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 2000, '\0');
      break;
    }
    case Damage::randomBytes: {
      const std::size_t at = pick(random, low, high - 3000);
      bytes.replace(at, 3000, noise(3000, random));
      break;
    }
    case Damage::zerosBeforeCluster:
      bytes.insert(pickCluster(bytes, random).position, 64, '\0');
      break;
    case Damage::noiseBeforeCluster: {
      const std::size_t at = pickCluster(bytes, random).position;
      bytes.insert(at, noise(1500, random));
      break;
    }
    case Damage::clusterHeaderNoise: {
      const MatroskaCluster cluster = pickCluster(bytes, random);
      bytes.replace(cluster.position, cluster.headerSize, noise(cluster.headerSize, random));
      break;
    }
  }
  return bytes;
}

}  // namespace tarnwick::fixtures
