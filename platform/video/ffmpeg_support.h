#pragma once
// FFmpeg's C objects in owning wrappers, and the one error type for FFmpeg failures. Every FFmpeg resource the
// readers and writers hold lives in one of these owners; a raw FFmpeg pointer never owns anything.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "platform/video/format_log_watch.h"
#include "platform/video/media_framework_error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::video {

struct Mp4Fragment;
// A fragmented MP4's fragment boxes (container_account.h), read once by whoever holds them.
using FragmentBoxes = std::function<const std::vector<Mp4Fragment>&()>;

// FFmpeg's text for an error code ("Invalid data found when processing input").
std::string ffmpegErrorText(int code);

// Returns `result` when it is not negative; otherwise throws MediaFrameworkError with FFmpeg's text.
int checkFFmpeg(int result);

// The same with a lead-in: the message is `what` + ": " + FFmpeg's text.
int checkFFmpeg(int result, const std::string& what);

// Lowers FFmpeg's log level to errors only, once per process, so its notices never reach standard error.
void quietFFmpegLogging();

// An input context's log watch ends, then the context is freed: the watch lives no longer than the open that made it.
struct InputFormatDeleter {
  FormatLogWatchHandle logWatch;
  void operator()(AVFormatContext* format);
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

// Opens a media file for reading and reads its stream information, its log watched from the start (the returned
// owner's deleter holds the watch). A file that is no video, or one this user may not read, throws
// UnreadableSourceError, whose message names the file: "Could not open <path> as a video: <why>." (an MP4 or MOV
// whose index never got written says so in plain words, FFmpeg's text after them; an ISO media file of another
// kind, such as a HEIC or AVIF still, is said to be no video). A file whose container keeps nothing that tells a
// lost frame from the next one (a video stream outside any container, an MPEG program stream, an AVI whose frames are
// reordered) throws UnreadableSourceError too, naming the container and what to do. A read that fails for reasons outside the file (an I/O error, no memory, no
// file handles left) throws MediaFrameworkError naming the file, since trying again may help.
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

// What the readers say of a file whose data ends before its own structure (its index, a Matroska Segment's size)
// says it does, of one that stops inside an element, and of data the decoder or the demuxer refuses; each names
// the file and the time in seconds. `declaredSeconds` is the duration the file declares, when it declares one.
std::string cutShortText(const std::string& path, double dataEndSeconds, std::optional<double> declaredSeconds,
                         std::string_view declaredBy = "its index");
std::string cutShortMidElementText(const std::string& path, double dataEndSeconds);
std::string damagedDataText(const std::string& path, double seconds, const std::string& detail);

// The next packet of the file (readFrameWatched). A demuxer that cannot hold a sample its index sizes past the end of
// the file fails for want of memory; that is the file's fault, so it is told as invalid data.
int readPacket(AVFormatContext& format, AVPacket& packet);

// True for an error of the system beneath FFmpeg (EIO on a dropped mount, ENOMEM, EMFILE), named one by one; any
// other code is what the file did. Such a read may succeed when tried again.
bool isSystemReadError(int code);
// "Could not read the source video <path>: <FFmpeg's text>."
std::string readErrorText(const std::string& path, int code);

// Where the data of stream `streamIndex` ends: the latest end of its packets (a packet without a duration lasts
// one frame at the stream's average rate), in seconds on the stream's own timeline, as a context of its own reads
// them through to the end. The duration of a file whose header declares none (Matroska written to a pipe, live
// WebM). Absent when no packet has a time. Throws MediaFrameworkError when the file cannot be opened or read, and
// MediaFrameworkError(AVERROR_EXIT) once `interrupt` answers non-zero (polled before every packet as well).
std::optional<double> streamDataEnd(const std::string& path, int streamIndex,
                                    const AVIOInterruptCB& interrupt = AVIOInterruptCB{nullptr, nullptr});

// Where a file's timeline starts, in seconds of its packets' clock, which the readers subtract from every time they
// tell. An MPEG transport or program stream's clock runs from wherever the recorder's stood: its timeline starts at
// its earliest packet, as FFmpeg's command line and a remux count it. 0 for the others, whose times start where
// they say.
double timelineOrigin(const AVFormatContext& format);

// The container's duration in seconds, when it states one. FFmpeg gives an AVI file cut short the length of what
// it holds, so there the frames the header counts for `video` stand for it where they last longer. A fragmented
// MP4's leaves out the samples a damaged start puts far past the rest (far_fragments.h); `fragments` gives its
// fragment boxes where the caller holds them already, and they are read from the file otherwise.
std::optional<double> containerDuration(const AVFormatContext& format, const AVStream& video,
                                        const FragmentBoxes& fragments = {});

// The duration the file declares: the container's (as above), else the stream's; absent when it declares none.
// Muxers round it, hold the last frame or take it from other tracks, so it never proves where the data ends.
std::optional<double> declaredDuration(const AVFormatContext& format, const AVStream& stream,
                                       const FragmentBoxes& fragments = {});

// Only `streamIndex` is read from `format`: the demuxer hands on no packet of another stream.
void discardOtherStreams(AVFormatContext& format, int streamIndex);

// Frames the decoder may hold back to reorder them (the stream's video delay), within what any codec allows.
int reorderDepth(const AVStream& stream);

// True when the decoder concealed errors in the frame or marked it corrupt.
bool isDamagedFrame(const AVFrame& frame);

// Hands `from`'s picture to `to`, dropping whatever `to` held: FFmpeg's own move overwrites it, and its buffers
// would be lost.
void moveFrame(AVFrame& to, AVFrame& from);

// A fresh frame or packet; throws MediaFrameworkError when FFmpeg cannot allocate one.
FramePtr makeFrame();
PacketPtr makePacket();

// How a decoder with threads of its own (dav1d) decodes: several frames at once on its threads, or one frame at a
// time on one thread, where it says what it will of a frame's data as it decodes that frame, on any machine.
enum class FrameDelay { threaded, oneFrame };
// Before the decoder opens: `threads` of it.
void setDecoderThreads(AVCodecContext& context, int threads, FrameDelay delay = FrameDelay::threaded);

// A decoder context for a stream's parameters, opened. `threads` 0 lets FFmpeg choose; frame threading is allowed.
// Throws MediaFrameworkError (also when no decoder exists for the codec).
CodecContextPtr openDecoder(const AVStream& stream, int threads = 0, FrameDelay delay = FrameDelay::threaded);

}  // namespace tarnwick::video
