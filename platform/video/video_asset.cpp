/*
 * Reads a video file's description into plain values without decoding a picture. The file is
 * opened with an interrupt callback tied to the caller's stop token, then one pass over its
 * streams notes audio and fills the track from the first real video stream through the small
 * converters above the loader. When no duration turned up, the packets are read for their end.
 */
#include "platform/video/video_asset.h"

#include "platform/video/ffmpeg_support.h"

namespace tarnwick {

namespace {

// Reverses the four bytes: FFmpeg's tag for 'avc1' is 0x31637661, which becomes 0x61766331.
std::uint32_t highByteFirst(std::uint32_t littleEndianTag) {
  return ((littleEndianTag & 0xFF) << 24) | ((littleEndianTag & 0xFF00) << 8) | ((littleEndianTag >> 8) & 0xFF00) |
         (littleEndianTag >> 24);
}

std::optional<std::uint32_t> codecCode(const AVCodecParameters& parameters) {
  const std::uint32_t tag = video::sampleEntryTag(parameters);
  if (tag == 0) return std::nullopt;
  return highByteFirst(tag);
}

// Entries 2, 5 and 8 of the 3x3 matrix are skipped, since an affine transform has no place for
// them. A stored 65536 becomes 1.0.
CGAffineTransform displayTransform(const AVStream& stream) {
  const std::uint8_t* data = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  if (!data) return CGAffineTransform::identity();
  const auto* m = reinterpret_cast<const std::int32_t*>(data);
  auto fixed = [](std::int32_t value) { return static_cast<double>(value) / 65536.0; };
  return CGAffineTransform{fixed(m[0]), fixed(m[1]), fixed(m[3]), fixed(m[4]), fixed(m[6]), fixed(m[7])};
}

// FFmpeg polls this during blocking reads; a nonzero answer makes them give up with AVERROR_EXIT.
int stopRequested(void* stop) { return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0; }

}  // namespace

VideoAssetInfo loadVideoAsset(const std::string& path, std::stop_token stop) {
  // Holds a pointer to the parameter `stop`, which outlives `input`, so the callback stays valid
  // until the file is closed.
  const AVIOInterruptCB interrupt{&stopRequested, &stop};
  video::InputFormatPtr input = video::openInputFile(path, interrupt);
  VideoAssetInfo info;
  if (input->duration != AV_NOPTS_VALUE && input->duration > 0) {
    // Microseconds to seconds: 2500000 gives 2.5. Stands when no video stream replaces it below.
    info.containerDuration = static_cast<double>(input->duration) / AV_TIME_BASE;
  }
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream& stream = *input->streams[i];
    const AVCodecParameters& parameters = *stream.codecpar;
    // Noted before the skips below, so audio counts whether it comes before or after the video
    // stream.
    if (parameters.codec_type == AVMEDIA_TYPE_AUDIO) info.hasAudio = true;
    if (parameters.codec_type != AVMEDIA_TYPE_VIDEO || info.videoTrack) continue;
    // Cover art is stored as a video stream but is a single still, not the track to render.
    if (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    info.containerDuration = video::containerDuration(*input, stream);
    VideoTrackInfo track;
    track.streamIndex = static_cast<int>(i);
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
      // Ticks times the tick length: 900000 at 1/90000 is 10 seconds.
      track.trackDuration = static_cast<double>(stream.duration) * av_q2d(stream.time_base);
    }
    track.naturalSize = CGSize{static_cast<double>(parameters.width), static_cast<double>(parameters.height)};
    track.preferredTransform = displayTransform(stream);
    track.codecCode = codecCode(parameters);
    if (stream.avg_frame_rate.num > 0 && stream.avg_frame_rate.den > 0) {
      track.nominalFrameRate = static_cast<float>(av_q2d(stream.avg_frame_rate));
    }
    info.videoTrack = track;
  }
  // Finding the end means reading packets, so it is the last resort.
  if (info.videoTrack && !info.containerDuration && !info.videoTrack->trackDuration) {
    info.videoTrack->packetsEnd = video::streamDataEnd(path, info.videoTrack->streamIndex, interrupt);
  }
  return info;
}

}  // namespace tarnwick
