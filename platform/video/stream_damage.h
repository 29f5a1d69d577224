#pragma once
// Lost stretches of a video stream in any container. Some damage reaches a reader only as a line in FFmpeg's log:
// the Matroska demuxer skips garbage to the next element it can parse, or stops at a file that ends mid-element,
// and hands on the packets around the gap as if nothing happened. Every input context opened through
// openInputFile has its log watched from before the probe (format_log_watch.h), each line with the byte position
// the demuxer had reached, so a tracker can place the gap between the packets it reads. A file is cut short only by what the
// container says of its own bytes (an index entry, or a Matroska Segment, reaching past the end of the file), never
// by a duration, which muxers round, hold for the last frame, or take from other tracks.
#include "platform/video/ffmpeg_support.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::video {

// The source seconds a reader cannot show faithfully: from the end of the last packet read before the loss to the
// first keyframe read after it (absent while none has come, or when the data never resumes).
struct LostStretch {
  enum class Kind { cutShort, damagedData };
  Kind kind = Kind::damagedData;
  double start = 0;
  std::optional<double> end;
  std::string text;  // names the file and the time (cutShortText or damagedDataText)
  // For a gap the demuxer skipped: where the data before it ended, in the stream's ticks, so that a keyframe
  // resuming exactly there (nothing hidden) is told apart without rounding.
  std::optional<std::int64_t> startTick;

  // True when a frame shown anywhere in [from, to] would stand in for lost data.
  bool touches(double from, double to) const { return from < end.value_or(from + 1) && to >= start; }
};

class StreamDamageTracker {
 public:
  // `format` comes from openInputFile, whose owner holds the context's log watch.
  StreamDamageTracker(const InputFormatPtr& format, const AVStream& stream, std::string path);
  StreamDamageTracker(const StreamDamageTracker&) = delete;
  StreamDamageTracker& operator=(const StreamDamageTracker&) = delete;

  // After every packet of the stream the reader takes from the demuxer.
  void notePacket(const AVPacket& packet);
  // The decoder refused data, or could not restore a frame, shown at `seconds`: everything from there to the next
  // keyframe depends on it. `detail` says what happened, in plain words first. A loss inside a stretch already
  // kept is the same loss.
  void noteDecodeLoss(double seconds, const std::string& detail);
  // A decoder error without a frame to date it. Under frame threads the decoder answers for a packet sent several
  // packets earlier, and frames wait in its reorder buffer, so the error is dated once the packets in flight
  // tell which frame never came out: a later frame comes out past it, the decoder is drained, or every frame in
  // flight came out after all (then the latest of them).
  void noteDecoderError(const std::string& detail);
  // The packets handed to the decoder and the frames it gives back, by presentation time in the stream's ticks
  // (a frame before it is judged, so an error it settles counts for it).
  void notePacketSent(std::int64_t stamp);
  void noteFrameOut(std::int64_t stamp);
  // The decoder gave out its last frame; or it was flushed (a seek), which drops what was in flight.
  void noteDecoderDrained();
  void noteDecoderFlushed();
  // After a seek that went to about `seconds`: whatever was lost behind it no longer matters, and the demuxer
  // reports damage ahead of it again when it reads there. A seek to the stream's first packet keeps what was
  // reported before (data lost in front of the first surviving packet).
  void restart(double seconds, bool atStreamStart = false);
  // At the end of the file: a file whose data stops before its own structure says it ends is cut short. Returns
  // the stretch the end adds, if any (valid until the tracker changes).
  const LostStretch* noteEnd(const AVFormatContext& format, AVStream& stream);

  // Every stretch lost so far, in the order found; each is judged on its own against what the consumer shows.
  const std::vector<LostStretch>& losses() const { return losses_; }
  // The first stretch that a frame shown anywhere in [from, to] would stand in for.
  const LostStretch* lossTouching(double from, double to) const;
  // Forgets the stretches for which `settled` answers true.
  template <class Predicate>
  void forgetIf(Predicate settled) {
    std::erase_if(losses_, settled);
  }

 private:
  void takeLogLines();
  const LostStretch* addLoss(LostStretch stretch);  // the stretch kept (an equal one already kept, or this)
  std::int64_t ticksOf(double seconds) const;
  double secondsOf(std::int64_t ticks) const;
  static constexpr std::size_t kRecentKeyframes = 16;

  std::shared_ptr<FormatLogWatch> watch_;  // null for a context opened elsewhere
  std::deque<FormatLogWatch::Line> pending_;  // logged ahead of the packets read so far
  std::string path_;
  AVRational timeBase_;
  // The end of the latest packet read, in the stream's ticks; before any, the start of the timeline, since data
  // lost in front of the first packet leaves the stream starting late.
  std::int64_t dataEndTick_ = 0;
  std::int64_t frameStepTicks_ = 0;  // one frame at the stream's average rate; 0 when unknown
  // Where a Matroska file's Segment says its data ends, in bytes; absent for other containers and for a Segment
  // of unknown size (live and piped recordings).
  std::optional<std::int64_t> segmentEnd_;
  std::vector<LostStretch> losses_;
  bool gapBeforeNextPacket_ = false;  // the demuxer skipped data after the last packet read
  bool endedEarly_ = false;           // the demuxer said the file stops inside an element
  std::deque<std::int64_t> recentKeyframes_;  // presentation ticks of the last keyframes read

  // Decoder errors waiting to be dated: what was in flight when each was reported.
  struct PendingError {
    std::string detail;
    std::vector<std::int64_t> inFlight;  // ascending; shrinks as frames come out
    std::int64_t latest = 0;             // the latest of them
  };
  static constexpr std::size_t kMostInFlight = 256;
  std::vector<std::int64_t> inFlight_;  // sent and not yet out, ascending
  std::vector<PendingError> pendingErrors_;
};

// Where a Matroska file's first Segment ends by its declared size, from the file's opening bytes; absent when the
// bytes are no Matroska header or the Segment's size is unknown.
std::optional<std::int64_t> matroskaSegmentEnd(const std::string& openingBytes);

}  // namespace tarnwick::video
