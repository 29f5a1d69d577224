#pragma once
// Lost stretches of a video stream in any container. Some damage reaches a reader only as a line in FFmpeg's log:
// the Matroska demuxer skips garbage to the next element it can parse, or stops at a file that ends mid-element,
// and hands on the packets around the gap as if nothing happened. A tracker watches that log for its own format
// context, and at the end of the file compares where the data stopped with the duration the file declares, so a
// reader can tell which of its frames stand next to lost data.
#include "platform/video/ffmpeg_support.h"

#include <memory>
#include <optional>
#include <string>

namespace tarnwick::video {

// The source seconds a reader cannot show faithfully: from the end of the last packet read before the damage to
// the first keyframe read after it (absent while none has come, or when the data never resumes).
struct LostStretch {
  double start = 0;
  std::optional<double> end;
  std::string text;  // names the file and the time (cutShortText or damagedDataText)

  // True when a frame shown anywhere in [from, to] would stand in for lost data.
  bool touches(double from, double to) const { return from < end.value_or(from + 1) && to >= start; }
};

class StreamDamageTracker {
 public:
  // Watches the error lines FFmpeg logs for `format` while the tracker lives.
  StreamDamageTracker(const AVFormatContext& format, const AVStream& stream, std::string path);
  ~StreamDamageTracker();
  StreamDamageTracker(const StreamDamageTracker&) = delete;
  StreamDamageTracker& operator=(const StreamDamageTracker&) = delete;

  // After every packet of the stream the reader takes from the demuxer.
  void notePacket(const AVPacket& packet);
  // After a seek that went to about `seconds`: whatever was lost behind it no longer matters, and the demuxer
  // reports damage ahead of it again when it reads there.
  void restart(double seconds);
  // At the end of the file: a file whose data stops before its index or its header says it ends is cut short.
  void noteEnd(const AVFormatContext& format, AVStream& stream);

  const std::optional<LostStretch>& lost() const { return lost_; }
  void forget() { lost_.reset(); }

  struct Watch;  // the log's side, shared with FFmpeg's log callback

 private:
  std::shared_ptr<Watch> watch_;
  std::string path_;
  AVRational timeBase_;
  double dataEnd_ = 0;        // the end of the latest packet read, seconds
  double longestPacket_ = 0;  // seconds
  // A container without an index up front (Matroska, WebM) and without audio, whose declared duration is then the
  // video's own.
  bool headerDeclaresVideoEnd_ = false;
  std::optional<LostStretch> lost_;
};

}  // namespace tarnwick::video
