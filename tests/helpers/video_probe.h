#pragma once
// Reading a written video back with libavformat and libavcodec: its streams, tags and layout, and its frames as
// images, for checking what the recorder and the styled video render wrote.
#include "platform/image/image.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::fixtures {

struct VideoFacts {
  AVCodecID codec = AV_CODEC_ID_NONE;
  int width = 0, height = 0;
  int frames = 0;  // packets of the video stream
  std::string pixelFormat;
  double containerDuration = 0;  // seconds
  int videoStreams = 0;
  int audioStreams = 0;
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorSpace colorSpace = AVCOL_SPC_UNSPECIFIED;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  bool moovBeforeMdat = false;  // the index at the front (a streaming-friendly MP4)
};

// Nothing when the file cannot be opened or has no video stream.
std::optional<VideoFacts> probeVideo(const std::filesystem::path& path);

// Of each packet of an MP4 file's H.264 stream, in file order: its presentation time, and whether other pictures
// may refer to it (its first slice's nal_ref_idc is not 0).
struct SampleFacts {
  double seconds = 0;
  bool referenced = true;
};
std::vector<SampleFacts> h264SampleFacts(const std::filesystem::path& path);

// Of each packet of the video streams, in file order: where its bytes lie, when it is shown, and whether the
// container flags it a keyframe.
struct VideoPacket {
  std::int64_t position;
  int size;
  double shown;  // seconds
  bool key;
};
std::vector<VideoPacket> videoPackets(const std::filesystem::path& path);

// The time an error says the video data is damaged at ("… is damaged at 2.33 s: …"), or -1 when it names none.
double damagedAt(const std::string& error);

// Every decoded frame of the first video stream as an opaque image, in presentation order.
std::vector<Image> decodeVideoFrames(const std::filesystem::path& path);

}  // namespace tarnwick::fixtures

namespace tarnwick::testing {
using fixtures::probeVideo;
using fixtures::VideoFacts;
}  // namespace tarnwick::testing

namespace tarnwick::fixtures {

// The fixture frame index each frame of a styled video shows (-1 where it cannot be read), with the picture found
// in the first frame by its colour marks; empty when the video has no frame or no readable picture.
std::vector<int> shownFrameIndices(const std::filesystem::path& styledVideo);

}  // namespace tarnwick::fixtures
