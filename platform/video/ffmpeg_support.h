#pragma once
// FFmpeg's C objects in owning wrappers, and the one error type for FFmpeg failures. Every FFmpeg resource the
// readers and writers hold lives in one of these owners; a raw FFmpeg pointer never owns anything.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "platform/video/media_framework_error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwick::video {

// FFmpeg's text for an error code ("Invalid data found when processing input").
std::string ffmpegErrorText(int code);

// Returns `result` when it is not negative; otherwise throws MediaFrameworkError with FFmpeg's text.
int checkFFmpeg(int result);

// The same with a lead-in: the message is `what` + ": " + FFmpeg's text.
int checkFFmpeg(int result, const std::string& what);

// Lowers FFmpeg's log level to errors only, once per process, so its notices never reach standard error.
void quietFFmpegLogging();

struct InputFormatDeleter {
  void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
// An output context is freed with its I/O context closed first.
struct OutputFormatDeleter {
  void operator()(AVFormatContext* format) const;
};
struct CodecContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScaleContextDeleter {
  void operator()(SwsContext* scale) const { sws_freeContext(scale); }
};

using InputFormatPtr = std::unique_ptr<AVFormatContext, InputFormatDeleter>;
using OutputFormatPtr = std::unique_ptr<AVFormatContext, OutputFormatDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using ScaleContextPtr = std::unique_ptr<SwsContext, ScaleContextDeleter>;

// Opens a media file for reading and reads its stream information; throws UnreadableSourceError, whose message
// names the file: "Could not open <path> as a video: <FFmpeg's text>."
InputFormatPtr openInputFile(const std::string& path);
// The same with an interrupt callback that FFmpeg polls during every read (it must outlive the context): once it
// answers non-zero, reads fail with AVERROR_EXIT.
InputFormatPtr openInputFile(const std::string& path, const AVIOInterruptCB& interrupt);

// The codec's four characters as an MP4 sample entry carries them, first character in the lowest byte: the
// container's own tag, or for a container that has none (Matroska, WebM) the tag MP4 uses for the codec
// (avc1, hev1, vp09). 0 when there is neither.
std::uint32_t sampleEntryTag(const AVCodecParameters& parameters);

// Sets a converter's input matrix and range from a decoded frame's tags, for BGRA output. An untagged frame is
// BT.709 when it is HD (1280 wide or 720 high and up) and BT.601 below, as players assume.
void setSourceColorDetails(SwsContext* scale, const AVFrame& frame);

// Where a file's data runs out when its index lists samples past its end (an MP4 cut short with its index in
// front): the decoding time in seconds of the stream's first listed sample that the file does not hold whole.
// Absent for a complete file, and for a container that builds its index while reading.
std::optional<double> indexedDataEnd(AVFormatContext& format, AVStream& stream);

// What the readers say of a file whose data ends before the duration its index (or, for a container without one up
// front, its header) declares, and of data the decoder or the demuxer refuses; both name the file and the time in
// seconds.
std::string cutShortText(const std::string& path, double dataEndSeconds, double declaredSeconds,
                         std::string_view declaredBy = "its index");
std::string damagedDataText(const std::string& path, double seconds, const std::string& detail);

// True when the decoder concealed errors in the frame or marked it corrupt.
bool isDamagedFrame(const AVFrame& frame);

// A fresh frame or packet; throws MediaFrameworkError when FFmpeg cannot allocate one.
FramePtr makeFrame();
PacketPtr makePacket();

// A decoder context for a stream's parameters, opened. `threads` 0 lets FFmpeg choose; frame threading is allowed.
// Throws MediaFrameworkError (also when no decoder exists for the codec).
CodecContextPtr openDecoder(const AVStream& stream, int threads = 0);

}  // namespace tarnwick::video
