#pragma once
// Lost stretches of a video stream in any container. Damage reaches a reader in three ways, each watched here:
// - the demuxer's log (format_log_watch.h): the Matroska demuxer skips garbage to the next element it can parse, or
//   stops at a file that ends mid-element, and hands on the packets around the gap as if nothing happened. Each
//   line carries the byte position the demuxer had reached, so the gap is placed between the packets read, and the
//   packets themselves tell whether it hid one: their presentation times must go on without a hole;
// - the decoder's log: every error line it logs names the packet whose decoding logged it, whatever the threading,
//   so the frame it spoils is known exactly (flags on decoded frames are set late or not at all under frame
//   threads);
// - the frames themselves: a packet handed to the decoder whose frame never comes out, a frame marked concealed,
//   a packet the decoder refuses.
// After a seek, the decoder starts mid-stream: frames that refer to data before the keyframe it landed on and are
// shown before that keyframe are never shown, so what they log or lack is no damage. A file is cut short only by
// what the container says of its own bytes (an index entry, or a Matroska Segment, reaching past the end of the
// file), never by a duration, which muxers round, hold for the last frame, or take from other tracks.
#include "platform/video/ffmpeg_support.h"

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::video {

// The source seconds a reader cannot show faithfully: from the first frame lost to the first keyframe read after
// it (absent while none has come, or when the data never resumes).
struct LostStretch {
  enum class Kind { cutShort, damagedData };
  Kind kind = Kind::damagedData;
  double start = 0;
  std::optional<double> end;
  std::string text;  // names the file and the time (cutShortText or damagedDataText)

  // True when a frame shown anywhere in [from, to] would stand in for lost data.
  bool touches(double from, double to) const { return from < end.value_or(from + 1) && to >= start; }
};

class StreamDamageTracker {
 public:
  // `format` comes from openInputFile, whose owner holds the context's log watch.
  StreamDamageTracker(const InputFormatPtr& format, const AVStream& stream, std::string path);
  StreamDamageTracker(const StreamDamageTracker&) = delete;
  StreamDamageTracker& operator=(const StreamDamageTracker&) = delete;

  // The decoder this stream's packets go to: from now on its error lines count. Once per tracker.
  void watchDecoder(AVCodecContext& decoder);

  // After every packet of the stream the reader takes from the demuxer.
  void notePacket(const AVPacket& packet);
  // Right before `packet` goes to the decoder. `mayVanish`: the decoder was told it may skip the frame.
  void notePacketSent(AVCodecContext& decoder, const AVPacket& packet, bool mayVanish = false);
  // The decoder would not take the packet yet (EAGAIN): what it logs until it does is the earlier packets'.
  void notePacketDeferred(AVCodecContext& decoder);
  // ... and takes it now.
  void notePacketResent(AVCodecContext& decoder);
  // A frame came out of the decoder, by presentation time in the stream's ticks (before it is judged). A frame sent
  // before it and shown earlier that has not come out never will: it is lost.
  void noteFrameOut(std::int64_t stamp);
  // The decoder marked the frame shown at `seconds` as concealed: everything from there to the next keyframe
  // depends on it. `detail` says what happened, in plain words first. A loss inside a stretch already kept is the
  // same loss.
  void noteDecodeLoss(double seconds, const std::string& detail);
  // The decoder returned an error. An error line it logged for a packet in flight already tells which frame
  // suffered; otherwise the earliest frame in flight is taken (the cautious end).
  void noteDecoderError(const std::string& detail);
  // The decoder gave out its last frame; or it was flushed (a seek), which ends every decode in flight first.
  void noteDecoderDrained();
  void noteDecoderFlushed();
  // After a seek that went to about `seconds`: whatever was lost behind it no longer matters, and the demuxer
  // reports damage ahead of it again when it reads there. A seek to the stream's first packet keeps what was
  // reported before (data lost in front of the first surviving packet).
  void restart(double seconds, bool atStreamStart = false);
  // Decides what the packets read so far can tell of a gap the demuxer skipped. `final`: the consumer stops reading
  // here (it has what it shows); otherwise a gap waits for more packets unless a hole is already plain.
  void settle(bool final);
  // False for a file whose structure says bytes are missing from it: its index points past what moved.
  bool indexTrustworthy() const { return !segmentCut_; }
  // A gap the demuxer skipped still waits for the packets after it.
  bool gapPending() const { return gap_.has_value(); }
  // For a consumer that fails anyway: reads on through `format` (this stream's packets noted, none decoded) until
  // such a gap is judged or the data ends. How far the demuxer had read ahead of the decoder depends on the
  // threads; the earliest loss must not.
  void judgeGapReadingAhead(AVFormatContext& format, AVPacket& packet);
  // At the end of the file: a file whose data stops before its own structure says it ends is cut short. Returns
  // the stretch the end adds, if any (valid until the tracker changes).
  const LostStretch* noteEnd();

  // Every stretch lost so far, earliest first; each is judged on its own against what the consumer shows.
  const std::vector<LostStretch>& losses() const { return view_; }
  // The first stretch that a frame shown anywhere in [from, to] would stand in for.
  const LostStretch* lossTouching(double from, double to) const;
  // Forgets the stretches for which `settled` answers true.
  template <class Predicate>
  void forgetIf(Predicate settled) {
    std::erase_if(losses_, [&](const Kept& kept) { return settled(kept.stretch); });
    refreshView();
  }

 private:
  // One packet of the stream as read, in decoding order.
  struct PacketNote {
    std::int64_t pts = AV_NOPTS_VALUE;
    std::uint32_t ticket = 0;  // the number its decoding logs under; 0 while not sent
    bool key = false;
    bool leading = false;  // shown before the keyframe a seek landed on, and refers to data before it
    bool firstGroup = false;  // read before the second keyframe since the decoder started
    bool torn = false;        // the file ended inside it
  };
  // A stretch and, while no keyframe has been read after the packet that spoilt it, that packet's ticket: frames
  // read after it in the same group may refer to it and be shown earlier.
  struct Kept {
    LostStretch stretch;
    std::string detail;
    std::optional<std::uint32_t> spreadsFrom;
    // Packets missing where the demuxer skipped bytes: a fact of the file, whatever the decoder started from.
    bool missingPackets = false;
    // The packet the loss was laid to, in decoding order; of two losses that start together, the earlier packet's
    // says what happened (frame threads report them in either order).
    std::uint32_t origin = std::numeric_limits<std::uint32_t>::max();
  };
  // Bytes the demuxer skipped between two packets: judged once the packets around it tell.
  struct Gap {
    std::string detail;
    std::vector<std::int64_t> before;  // presentation ticks of the packets read before it, in decoding order
    std::vector<std::int64_t> after;
    std::vector<bool> afterKey;
    bool atStreamStart = false;  // every packet since the stream's start is in `before`
    // Nothing was read before it since the reading started (at the stream's start or a seek) at this time.
    std::optional<std::int64_t> startedAt;
  };
  enum class HoleVerdict { none, hole, unknown };

  void takeLogLines();
  void takeDecoderLines();
  void openGap(const std::string& line);
  void watchForCutHole(std::int64_t stamp, bool key);
  void scanForCutHole();
  // `decide`: no more waiting for packets; `atEnd`: none will come (the end of the file).
  void judgeGap(bool decide, bool atEnd = false);
  HoleVerdict findHole(const Gap& gap, bool atEnd, std::int64_t& holeStart) const;
  void lossAtPacket(std::size_t index, const std::string& detail);
  // The stretch a file cut short loses, when its own structure or the demuxer says it is.
  std::optional<LostStretch> cutShortStretch();
  void addLoss(LostStretch::Kind kind, std::int64_t startTick, std::optional<std::int64_t> endTick,
               const std::string& detail, std::optional<std::uint32_t> spreadsFrom = std::nullopt,
               std::uint32_t origin = std::numeric_limits<std::uint32_t>::max());
  const LostStretch* addCutShort(LostStretch stretch);
  const PacketNote* packetByTicket(std::uint32_t ticket, std::size_t* index = nullptr) const;
  void refreshView();
  std::int64_t ticksOf(double seconds) const;
  double secondsOf(std::int64_t ticks) const;
  static constexpr std::size_t kRecentPackets = 1024;
  static constexpr std::size_t kGapPackets = 24;  // packets each side of a gap its verdict looks at

  const AVFormatContext& format_;
  AVStream& stream_;
  std::shared_ptr<FormatLogWatch> watch_;  // null for a context opened elsewhere
  std::deque<FormatLogWatch::Line> pending_;  // logged ahead of the packets read so far
  DecoderLogWatchHandle decoderWatch_;
  std::deque<DecoderLogWatch::Line> decoderLines_;
  std::string path_;
  AVRational timeBase_;
  int reorderDepth_ = 0;  // frames the decoder may hold back to reorder them (the stream's video delay)
  // One frame at the stream's average rate, for where data without durations ends (never to close a gap); 0 when
  // unknown.
  std::int64_t frameStepTicks_ = 0;
  // The end of the latest packet read, in the stream's ticks; before any, the start of the timeline, since data
  // lost in front of the first packet leaves the stream starting late.
  std::int64_t dataEndTick_ = 0;
  // Where a Matroska file's Segment says its data ends, in bytes; absent for other containers and for a Segment
  // of unknown size (live and piped recordings).
  std::optional<std::int64_t> segmentEnd_;
  bool segmentCut_ = false;  // the Segment is larger than the file
  // Where the first hole in the times of such a file starts, and the keyframe after it.
  std::optional<std::pair<std::int64_t, std::optional<std::int64_t>>> cutHole_;
  std::vector<std::pair<std::int64_t, bool>> cutWindow_;  // the latest packets' times and keyframe flags
  bool cutWindowFromStart_ = true;
  std::vector<Kept> losses_;
  std::vector<LostStretch> view_;  // losses_' stretches, for losses()
  std::optional<Gap> gap_;
  bool endedEarly_ = false;  // the demuxer said the file stops inside an element
  std::deque<PacketNote> recent_;
  std::deque<std::int64_t> recentKeyframes_;  // presentation ticks of the last keyframes read
  static constexpr std::size_t kRecentKeyframes = 16;
  // Since the last restart: the keyframe the decoder started on (packets shown before it are leading frames), and
  // whether the read started at the stream's first packet.
  std::optional<std::int64_t> landingKey_;
  bool leadingOpen_ = true;  // no second keyframe read since the restart
  bool sinceStreamStart_ = true;
  std::int64_t restartTick_ = 0;  // where the reading started
  std::uint32_t currentTicket_ = 0, previousTicket_ = 0;
  std::uint32_t nextTicket_ = 1;

  // Packets handed to the decoder whose frames have not come out, ascending by presentation time.
  struct InFlight {
    std::int64_t pts;
    std::uint32_t ticket;
    bool mayVanish;
    bool leading;
  };
  static constexpr std::size_t kMostInFlight = 256;
  std::vector<InFlight> inFlight_;
  std::uint32_t lastLineTicket_ = 0;  // the latest packet an error line was laid to
  static constexpr std::size_t kErrorLag = 16;  // packets an error may surface after its line, beyond those in flight
};

// Where a Matroska file's first Segment ends by its declared size, from the file's opening bytes; absent when the
// bytes are no Matroska header or the Segment's size is unknown.
std::optional<std::int64_t> matroskaSegmentEnd(const std::string& openingBytes);

// `a + b` and `a - b` in ticks, held at the int64 limits instead of overflowing (crafted timestamps reach them).
std::int64_t saturatedAdd(std::int64_t a, std::int64_t b);
std::int64_t saturatedSub(std::int64_t a, std::int64_t b);

}  // namespace tarnwick::video
