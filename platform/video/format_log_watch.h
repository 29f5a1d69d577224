#pragma once
// The error lines FFmpeg logs for one input context or one decoder. Some damage reaches a reader only as a log line
// (the Matroska demuxer skips garbage to the next element it can parse; a decoder conceals a broken slice), so every
// input context is watched from before its probe and every decoder from its first packet. A watch is found through
// an id the owner writes into the context's `opaque`, never by the context's address, which FFmpeg frees on a failed
// open and malloc hands to the next context. Frame threads decode on copies of the decoder's context that take its
// `opaque` with every packet they are handed, so a decoder's line names the packet whose decoding logged it, however
// many threads decode.
// Three sources stay unwatched. In every damaged H.264 and HEVC file tried, none was the only sign of a loss, and
// keeping their lines would report losses nobody is shown:
// - the parser that av_read_frame runs on H.264 (MP4 and Matroska alike). It reads only headers and passes the
//   packet on unchanged. Every fault it logs (a NAL length past the packet, a missing PPS, a broken reference list
//   or MMCO) the decoder meets again in the same bytes and logs for that packet. The parser also reads packets the
//   decoder is told to skip. The HEVC parser logs nothing at all;
// - a decoder's private context: the H.264, HEVC, VP8, VP9 and ProRes decoders log through their codec context only,
//   even at debug level and with frame threads;
// - the decoders avformat_find_stream_info opens. They decode the first packets, which the reader decodes again
//   and logs again under its own watch, or never shows after a seek.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

extern "C" {
struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
}

namespace tarnwick::video {

// The log's side of one input context, shared with FFmpeg's log callback: the error lines not yet taken.
struct FormatLogWatch {
  struct Line {
    std::string text;
    std::int64_t position = -1;  // the demuxer's byte position when it logged; -1 when unknown
  };
  std::deque<Line> lines;

  // Moves the lines logged so far into `into`, under the registry's lock (FFmpeg logs from its own threads).
  void takeLines(std::deque<Line>& into);
  void clearLines();
};

class FormatLogWatchHandle {
 public:
  FormatLogWatchHandle() = default;
  // Starts keeping the error lines FFmpeg logs for `context` (before avformat_open_input, so the probe's count too).
  explicit FormatLogWatchHandle(AVFormatContext* context);
  ~FormatLogWatchHandle() { reset(); }
  FormatLogWatchHandle(FormatLogWatchHandle&& other) noexcept;
  FormatLogWatchHandle& operator=(FormatLogWatchHandle&& other) noexcept;
  FormatLogWatchHandle(const FormatLogWatchHandle&) = delete;
  FormatLogWatchHandle& operator=(const FormatLogWatchHandle&) = delete;

  // Stops watching; the lines already kept stay readable through watch().
  void reset();
  // The watch, or null for a handle that never watched.
  const std::shared_ptr<FormatLogWatch>& watch() const { return watch_; }

 private:
  std::shared_ptr<FormatLogWatch> watch_;
  std::uint32_t id_ = 0;  // 0: not registered
};

// The log's side of one decoder: its error lines, each with the packet (a number its owner chose) being decoded.
struct DecoderLogWatch {
  struct Line {
    std::string text;
    std::uint32_t packet = 0;
  };
  std::deque<Line> lines;
  // How many lines wait: a decoder is asked after every packet, and almost always has nothing to say.
  std::atomic<std::size_t> waiting{0};

  void takeLines(std::deque<Line>& into);
};

class DecoderLogWatchHandle {
 public:
  DecoderLogWatchHandle() = default;
  // Starts keeping the error lines `decoder` logs (it must not be opened with a `get_buffer2` that reads `opaque`).
  explicit DecoderLogWatchHandle(AVCodecContext& decoder);
  ~DecoderLogWatchHandle() { reset(); }
  DecoderLogWatchHandle(DecoderLogWatchHandle&& other) noexcept;
  DecoderLogWatchHandle& operator=(DecoderLogWatchHandle&& other) noexcept;
  DecoderLogWatchHandle(const DecoderLogWatchHandle&) = delete;
  DecoderLogWatchHandle& operator=(const DecoderLogWatchHandle&) = delete;

  // The lines `decoder` logs while it decodes the packet it takes next are laid to `packet`.
  void stamp(AVCodecContext& decoder, std::uint32_t packet) const;
  void reset();
  const std::shared_ptr<DecoderLogWatch>& watch() const { return watch_; }

 private:
  std::shared_ptr<DecoderLogWatch> watch_;
  std::uint32_t id_ = 0;
};

// av_read_frame, with the lines FFmpeg logs without a context meanwhile (a packet cut to what the file holds) laid to
// `format`'s watch: they come from this read.
int readFrameWatched(AVFormatContext* format, AVPacket* packet);

// How many contexts and decoders are watched right now: 0 once every opened input and decoder has been closed.
std::size_t watchedFormatCount();
std::size_t watchedDecoderCount();

}  // namespace tarnwick::video
