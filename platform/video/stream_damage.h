#pragma once
// Lost stretches of a video stream in any container. Some damage reaches a reader only as a line in FFmpeg's log:
// the Matroska demuxer skips garbage to the next element it can parse, or stops at a file that ends mid-element,
// and hands on the packets around the gap as if nothing happened. Every input context opened through
// openInputFile has its log watched from before the probe, each line with the byte position the demuxer had
// reached, so a tracker can place the gap between the packets it reads. A file is cut short only by what the
// container says of its own bytes (an index entry, or a Matroska Segment, reaching past the end of the file), never
// by a duration, which muxers round, hold for the last frame, or take from other tracks.
#include "platform/video/ffmpeg_support.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick::video {

// The source seconds a reader cannot show faithfully: from the end of the last packet read before the loss to the
// first keyframe read after it (absent while none has come, or when the data never resumes).
struct LostStretch {
  enum class Kind { cutShort, damagedData };
  Kind kind = Kind::damagedData;
  double start = 0;
  std::optional<double> end;
  std::string text;  // names the file and the time (cutShortText or damagedDataText)

  // True when a frame shown anywhere in [from, to] would stand in for lost data.
  bool touches(double from, double to) const { return from < end.value_or(from + 1) && to >= start; }
};

// The log's side of one input context, shared with FFmpeg's log callback: the error lines not yet taken.
struct FormatLogWatch {
  struct Line {
    std::string text;
    std::int64_t position = -1;  // the demuxer's byte position when it logged; -1 when unknown
  };
  const AVFormatContext* context = nullptr;
  std::deque<Line> lines;
};

// Starts keeping the error lines FFmpeg logs for `format` (before avformat_open_input, so the probe's count too);
// idempotent. stopWatchingLog forgets them; the input context's owner calls it when it frees the context.
std::shared_ptr<FormatLogWatch> watchFormatLog(const AVFormatContext* format);
void stopWatchingLog(const AVFormatContext* format);

class StreamDamageTracker {
 public:
  StreamDamageTracker(const AVFormatContext& format, const AVStream& stream, std::string path);
  StreamDamageTracker(const StreamDamageTracker&) = delete;
  StreamDamageTracker& operator=(const StreamDamageTracker&) = delete;

  // After every packet of the stream the reader takes from the demuxer.
  void notePacket(const AVPacket& packet);
  // The decoder refused data, or could not restore a frame, shown at `seconds`: everything from there to the next
  // keyframe depends on it. `detail` says what happened, in plain words first.
  void noteDecodeLoss(double seconds, const std::string& detail);
  // After a seek that went to about `seconds`: whatever was lost behind it no longer matters, and the demuxer
  // reports damage ahead of it again when it reads there. A seek to the stream's first packet keeps what was
  // reported before (data lost in front of the first surviving packet).
  void restart(double seconds, bool atStreamStart = false);
  // At the end of the file: a file whose data stops before its own structure says it ends is cut short.
  void noteEnd(const AVFormatContext& format, AVStream& stream);

  const std::optional<LostStretch>& lost() const { return lost_; }
  void forget() { lost_.reset(); }

 private:
  void takeLogLines();
  static constexpr std::size_t kRecentKeyframes = 16;

  std::shared_ptr<FormatLogWatch> watch_;
  std::deque<FormatLogWatch::Line> pending_;  // logged ahead of the packets read so far
  std::string path_;
  AVRational timeBase_;
  // The end of the latest packet read, seconds; before any, the start of the timeline, since data lost in front of
  // the first packet leaves the stream starting late.
  double dataEnd_ = 0;
  // Where a Matroska file's Segment says its data ends, in bytes; absent for other containers and for a Segment
  // of unknown size (live and piped recordings).
  std::optional<std::int64_t> segmentEnd_;
  std::optional<LostStretch> lost_;
  bool gapBeforeNextPacket_ = false;  // the demuxer skipped data after the last packet read
  bool endedEarly_ = false;           // the demuxer said the file stops inside an element
  std::deque<double> recentKeyframes_;  // presentation seconds of the last keyframes read
};

// Where a Matroska file's first Segment ends by its declared size, from the file's opening bytes; absent when the
// bytes are no Matroska header or the Segment's size is unknown.
std::optional<std::int64_t> matroskaSegmentEnd(const std::string& openingBytes);

}  // namespace tarnwick::video
