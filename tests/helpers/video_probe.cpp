/*
 * Reads video files back through FFmpeg and turns them into plain values that a test can compare.
 * The packet readers walk the demuxer without decoding, while the image reader goes through the
 * project's own asset loader and frame reader. The reading of styled videos builds on those
 * images: it finds the picture once, then reads the index in each frame. Files that cannot be
 * opened give an empty result from the stream probe, but the other packet readers let the
 * exception pass to the caller.
 */
#include "helpers/video_probe.h"

#include "platform/video/ffmpeg_support.h"
#include "platform/video/video_asset.h"
#include "platform/video/video_frame_reader.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <fstream>

#include "helpers/video_fixtures.h"

namespace tarnwick::fixtures {

namespace {

// The order of the top-level boxes: true when "moov" comes before "mdat".
bool indexComesFirst(const std::filesystem::path& path) {
  // Hops from box header to box header without reading contents: with a 32-byte "ftyp" at 0, the
  // next header is read at 32. A file that ends before either box counts as false.
  std::ifstream file(path, std::ios::binary);
  std::uint64_t offset = 0;
  for (;;) {
    unsigned char header[16];
    file.seekg(static_cast<std::streamoff>(offset));
    if (!file.read(reinterpret_cast<char*>(header), 8)) return false;
    // Sizes are big-endian, so bytes 00 00 00 20 give 32. The first byte is widened before its
    // shift because a shift by 24 could reach the sign bit of an int.
    std::uint64_t size = (std::uint64_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
    const std::string type(reinterpret_cast<char*>(header) + 4, 4);
    if (type == "moov") return true;
    if (type == "mdat") return false;
    // A size of 1 says that the real size follows the type as 64 bits; the stream already stands
    // there, so no seek is needed.
    if (size == 1) {
      if (!file.read(reinterpret_cast<char*>(header) + 8, 8)) return false;
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | header[i];
    }
    // A box is at least as long as its 8-byte header. A size of 0, which means "to the end of the
    // file", also stops here; otherwise the offset would stay put and the loop never end.
    if (size < 8) return false;
    offset += size;
  }
}

}  // namespace

std::optional<VideoFacts> probeVideo(const std::filesystem::path& path) {
  video::InputFormatPtr format;
  try {
    format = video::openInputFile(path.string());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return std::nullopt;
  VideoFacts facts;
  // The counts cover the whole file, while the other stream facts describe only the stream chosen
  // above.
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVMediaType type = format->streams[i]->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO) ++facts.videoStreams;
    if (type == AVMEDIA_TYPE_AUDIO) ++facts.audioStreams;
  }
  const AVCodecParameters* parameters = format->streams[index]->codecpar;
  facts.codec = parameters->codec_id;
  facts.width = parameters->width;
  facts.height = parameters->height;
  // The name is null for an unknown format, and a std::string must not be built from null.
  const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(parameters->format));
  facts.pixelFormat = name ? name : "";
  facts.primaries = parameters->color_primaries;
  facts.transfer = parameters->color_trc;
  facts.colorSpace = parameters->color_space;
  facts.range = parameters->color_range;
  // The duration is in microseconds (AV_TIME_BASE is 1000000), so 2500000 becomes 2.5. An unknown
  // one leaves 0.
  if (format->duration != AV_NOPTS_VALUE) facts.containerDuration = static_cast<double>(format->duration) / AV_TIME_BASE;
  video::PacketPtr packet = video::makePacket();
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    if (packet->stream_index == index) ++facts.frames;
    av_packet_unref(packet.get());
  }
  facts.moovBeforeMdat = indexComesFirst(path);
  return facts;
}

std::vector<Image> decodeVideoFrames(const std::filesystem::path& path) {
  std::vector<Image> frames;
  const VideoAssetInfo asset = loadVideoAsset(path.string());
  if (!asset.videoTrack) return frames;
  VideoFrameReader reader(path.string(), asset.videoTrack->streamIndex);
  if (!reader.startReading()) return frames;
  while (const auto sample = reader.copyNextSample()) {
    // Samples without an image add nothing, so the result can be shorter than the list of samples.
    if (!sample->hasImage) continue;
    reader.holdLastSampleImage();
    const image::ConstPixelsView view = reader.heldImage();
    Image image(view.width, view.height);
    for (int y = 0; y < view.height; ++y) {
      // Rows lie `stride` bytes apart, which may be more than 4 * width, so the picture is copied
      // row by row.
      const std::uint8_t* from = view.data + static_cast<std::ptrdiff_t>(y) * view.stride;
      std::uint8_t* to = image.row(y);
      for (int x = 0; x < view.width; ++x) {
        to[4 * x] = from[4 * x];
        to[4 * x + 1] = from[4 * x + 1];
        to[4 * x + 2] = from[4 * x + 2];
        to[4 * x + 3] = 255;
      }
    }
    frames.push_back(std::move(image));
  }
  return frames;
}

namespace {

// Where the source picture lies in a styled frame: from the red mark's top-left to the yellow mark's bottom-right.
std::optional<PixelRegion> locatePicture(const Image& frame) {
  // The start values make a missing mark fail the test below: without red, `left` stays INT_MAX;
  // without yellow, `right` stays -1.
  int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = 0; x < frame.width(); ++x) {
      const std::uint8_t* p = frame.pixel(x, y);  // B, G, R, A
      // Thresholds instead of exact colours leave room for the shifts of lossy coding. Green
      // separates the two marks, so no pixel counts as both.
      const bool red = p[2] > 190 && p[1] < 60 && p[0] < 60;
      const bool yellow = p[2] > 190 && p[1] > 190 && p[0] < 60;
      if (red) left = std::min(left, x), top = std::min(top, y);
      if (yellow) right = std::max(right, x), bottom = std::max(bottom, y);
    }
  }
  if (right <= left || bottom <= top) return std::nullopt;
  // Both edges are inside the picture, hence the 1: left 10 and right 329 give a width of 320.
  return PixelRegion{left, top, right - left + 1, bottom - top + 1};
}

}  // namespace

std::vector<int> shownFrameIndices(const std::filesystem::path& styledVideo) {
  const std::vector<Image> frames = decodeVideoFrames(styledVideo);
  std::vector<int> indices;
  if (frames.empty()) return indices;
  // The first frame's region serves all the others, so the picture must not move or change size
  // within the video.
  const std::optional<PixelRegion> region = locatePicture(frames.front());
  if (!region) return indices;
  for (const Image& frame : frames) indices.push_back(readFrameIndex(frame, *region).value_or(-1));
  return indices;
}

std::vector<SampleFacts> h264SampleFacts(const std::filesystem::path& path) {
  video::InputFormatPtr format = video::openInputFile(path.string());
  const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return {};
  const AVStream& stream = *format->streams[index];
  std::vector<SampleFacts> samples;
  video::PacketPtr packet = video::makePacket();
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    if (packet->stream_index == index) {
      SampleFacts facts{static_cast<double>(packet->pts) * av_q2d(stream.time_base)};
      // Four-byte lengths before each unit; the first slice (types 1 and 5) speaks for the picture.
      for (int at = 0; at + 5 <= packet->size;) {
        const std::uint32_t length = std::uint32_t{packet->data[at]} << 24 | std::uint32_t{packet->data[at + 1]} << 16 |
                                     std::uint32_t{packet->data[at + 2]} << 8 | packet->data[at + 3];
        const std::uint8_t header = packet->data[at + 4];
        // The low five bits are the unit type and 0x60 masks nal_ref_idc: 0x65 is type 5 and
        // referenced, 0x01 is type 1 and not. Other units, such as parameter sets, are stepped
        // over.
        if ((header & 0x1F) == 1 || (header & 0x1F) == 5) {
          facts.referenced = (header & 0x60) != 0;
          break;
        }
        // A length beyond the packet cannot be followed; the sample is still listed, with
        // `referenced` at its default of true.
        if (length > static_cast<std::uint32_t>(packet->size)) break;
        at += 4 + static_cast<int>(length);
      }
      samples.push_back(facts);
    }
    av_packet_unref(packet.get());
  }
  return samples;
}

std::vector<VideoPacket> videoPackets(const std::filesystem::path& path) {
  std::vector<VideoPacket> packets;
  const video::InputFormatPtr input = video::openInputFile(path.string());
  const video::PacketPtr packet = video::makePacket();
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    const AVStream& stream = *input->streams[packet->stream_index];
    if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      packets.push_back({packet->pos, packet->size, static_cast<double>(packet->pts) * av_q2d(stream.time_base),
                         (packet->flags & AV_PKT_FLAG_KEY) != 0});
    }
    av_packet_unref(packet.get());
  }
  return packets;
}

double damagedAt(const std::string& error) {
  const std::string lead = " is damaged at ";
  const auto at = error.find(lead);
  // std::stod stops at the first character that is no part of the number, so "2.33 s: …" gives
  // 2.33. It throws when no number follows the lead.
  return at == std::string::npos ? -1 : std::stod(error.substr(at + lead.size()));
}

}  // namespace tarnwick::fixtures
