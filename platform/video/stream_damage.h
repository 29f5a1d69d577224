#pragma once
// Lost stretches of a video stream in any container. Damage reaches a reader in four ways, each its own part:
// - the container's own account of its data (container_account.h): a Matroska Segment larger than the file, an
//   index past its end, an MP4 fragment that starts later than the one before it ends, a broken chain of boxes;
// - the demuxer's log (format_log_watch.h): the Matroska demuxer skips garbage to the next element it can parse,
//   and hands on the packets around the gap as if nothing happened; each line carries the byte position the
//   demuxer had reached, so the gap is placed between the packets read, and their times tell whether it hid one
//   (pending_gap.h);
// - the decoder's log and its frames (decoder_ledger.h): an error line laid to the packet whose decoding logged
//   it, a packet whose frame never comes out, a frame marked concealed, a packet refused;
// - what is lost, kept as stretches of source seconds (lost_stretches.h).
// This tracker is the one place the reader and the sampler feed, through the decoder they read with
// (tracked_decoder.h): it hands each event to its part and turns what the parts find into stretches.
#include "platform/video/container_account.h"
#include "platform/video/decoder_ledger.h"
#include "platform/video/ffmpeg_support.h"
#include "platform/video/gap_judge.h"
#include "platform/video/loss_reach.h"
#include "platform/video/lost_stretches.h"
#include "platform/video/pending_gap.h"
#include "platform/video/picture_order.h"
#include "platform/video/picture_units.h"
#include "platform/video/reference_chain.h"
#include "platform/video/tick_math.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnwick::video {

class StreamDamageTracker {
 public:
  // `format` comes from openInputFile, whose owner holds the context's log watch; its interrupt callback also
  // stops the reads the tracker makes of its own.
  StreamDamageTracker(const InputFormatPtr& format, const AVStream& stream, std::string path);
  StreamDamageTracker(const StreamDamageTracker&) = delete;
  // Where a seek lands.
  struct Landing {
    double seconds = 0;
    bool atStreamStart = false;  // the stream's first packet
    // The seek went to a keyframe the index lists at `seconds`, so what the demuxer skipped on the way (since
    // noteSeekStarting) is data lost between there and the first packet read.
    bool seekLinesCount = false;
  };
  // Whether the consumer reads on after a settle.
  enum class Reading { goesOn, stopsHere };
  StreamDamageTracker& operator=(const StreamDamageTracker&) = delete;

  // Whether a frame shown at `stamp` (the stream's ticks) comes from a reading known whole: one from the stream's
  // start, or one after a seek that reached a clean start or a recovery point whose refresh passed cleanly.
  bool shownWhole(std::int64_t stamp) const { return ledger_.shownWhole(stamp); }
  // The seek landed where nothing read before a later clean start is known whole (decoder_ledger.h).
  bool landedUnprovable() const { return ledger_.landedUnprovable(); }
  // The decoder's words count for the whole group they were logged in (decoder_ledger.h).
  bool decoderSpeaksForGroup() const { return ledger_.speaksForGroup(); }
  // Whether the stream's packet read at `stamp` (its ticks) is a picture the decoder needs nothing before.
  bool cleanStartRead(std::int64_t stamp) const;
  bool indexTrustworthy() const { return container_.indexTrustworthy(); }
  // A gap the demuxer skipped, or a fragment lost, still waits for the packets after it.
  bool gapPending() const {
    return gap_.pending() || container_.lossPending() || container_.pauseInDoubt() || doubled_.has_value();
  }
  // Data follows a break the demuxer stops at: the file's duration ends where the data read does.
  bool dataFollowsBreak() { return container_.dataFollowsBreak(); }
  // The file's durations (ffmpeg_support.h), reading its fragment boxes no more than the rules here do.
  std::optional<double> containerDuration() { return container_.containerDuration(); }
  std::optional<double> declaredDuration() { return container_.declaredDuration(); }
  // Every stretch lost so far, earliest first; each is judged on its own against what the consumer shows.
  const std::vector<LostStretch>& losses() const { return losses_.all(); }
  // The first stretch that a frame shown anywhere in [from, to] would stand in for.
  const LostStretch* lossTouching(double from, double to) const { return losses_.touching(from, to); }
  // What a consumer shows, for a verdict.
  struct Showing {
    std::span<const TimeSpan> spans{};  // empty: every time
    // The frames decoded so far reach this time: a stretch that starts later is not judged yet, and one that
    // started before is judged up to here.
    double decodedTo = std::numeric_limits<double>::infinity();
    // A sample: one frame that came out of the decoder stands for each span. A broken packet spoils it only where
    // a frame decoded from it or after it in its group is shown there; one decoded after every frame shown spoils
    // none of them, however far the frame threads had got with it: the verdict rests on the frames, not on timing.
    // Stretches of data that never reached the decoder are judged over the spans alone.
    bool oneFrame = false;
    // For a sample: a frame the decoder spoilt or lost from here on (at or before a span's start) would have been
    // shown instead, so it counts too.
    std::optional<double> decodedFrom{};
  };
  // The first stretch lost that spoils what the consumer shows; what the decoder said so far counts.
  const LostStretch* lossShown(const Showing& showing);
  template <class Predicate>
  void forgetIf(Predicate settled) {
    losses_.forgetIf(settled);
  }

 private:
  // Every event reaches the tracker through the tracked decoder, in the order it happens; tests feed them by hand.
  friend class TrackedDecoder;
  friend struct StreamDamageFeed;

  // The decoder this stream's packets go to: from now on its error lines count. Once per tracker.
  void watchDecoder(AVCodecContext& decoder);

  // Every packet of the stream the reader takes from the demuxer, before anything reads its times: on the timeline its
  // writer meant (ContainerAccount::placeOnWrittenTimeline).
  void placeOnWrittenTimeline(AVPacket& packet) { container_.placeOnWrittenTimeline(packet); }
  // After every packet of the stream the reader takes from the demuxer.
  void notePacket(const AVPacket& packet);
  // Right before `packet` goes to the decoder. `mayVanish`: the decoder was told it may skip the frame.
  void notePacketSent(AVCodecContext& decoder, const AVPacket& packet, bool mayVanish = false);
  // The decoder would not take the packet yet (EAGAIN): what it logs until it does is the earlier packets'.
  void notePacketDeferred(AVCodecContext& decoder);
  // ... and takes it now.
  void notePacketResent(AVCodecContext& decoder);
  // A frame came out of the decoder, by presentation time in the stream's ticks (before it is judged).
  void noteFrameOut(std::int64_t stamp);
  // The decoder marked the frame shown at `seconds` as concealed. `detail` says what happened, in plain words.
  void noteDecodeLoss(double seconds, const std::string& detail);
  // The decoder returned an error.
  void noteDecoderError(const std::string& detail);
  // The decoder gave out its last frame; or it was flushed (a seek), which ends every decode in flight first.
  void noteDecoderDrained();
  void noteDecoderFlushed();
  // After a seek that went to about `seconds`: whatever was lost behind it no longer matters, and the demuxer
  // reports damage ahead of it again when it reads there. A seek to the stream's first packet keeps what was
  // reported before (data lost in front of the first surviving packet).
  void restart(const Landing& landing);
  // Right before a seek: what the demuxer logged so far belongs to the reading before it.
  void noteSeekStarting();
  // Decides what the packets read so far can tell of a gap the demuxer skipped. A reading that stops here has what it
  // shows; one that goes on lets a gap wait for more packets unless a hole is already plain.
  void settle(Reading reading);
  // Reads on through `format` (this stream's packets noted, none decoded) until such a gap is judged or the data
  // ends: for a consumer that fails anyway (how far the demuxer had read ahead of the decoder depends on the
  // threads; the earliest loss must not), or one that must not answer before the gap is judged, which then takes
  // the packets read from `keep` before reading on. Returns the read that stopped it, if one did (the data's end or
  // a read that failed); 0 otherwise.
  int judgeGapReadingAhead(AVFormatContext& format, std::deque<PacketPtr>* keep = nullptr);
  // At the end of the file: a file whose data stops before its own structure says it ends is cut short, and one
  // whose chain of boxes breaks before its end lost the data after the break. Returns the stretch the end adds, if
  // any (valid until the tracker changes).
  const LostStretch* noteEnd();
  // The data ended, before the decoder gives out the frames it still holds: those come out whether or not frames
  // shown before them were cut off, so the cut is placed first. The rest of the end waits for noteEnd.
  const LostStretch* noteCut();

  void takeLogLines();
  void takeDecoderLines();
  void applyBlames();
  void lookForSegmentHoles(std::optional<std::int64_t> position);
  void placeSegmentHoles(std::int64_t stamp);
  void openGap(const std::string& line);
  void lossFromBlockBefore(const FormatLogWatch::Line& line);
  std::optional<std::size_t> blockHolding(std::int64_t byte) const;
  void judgeGap(Judging judging);
  void addHole(std::optional<PendingGap::Hole> hole);
  // Whether the slot left empty before the time read twice is placed (as a loss) by now.
  bool placeEmptiedSlot();
  // The place in the reading of the last packet read (0 before any).
  std::uint64_t lastSequenceRead() const;
  // `refreshAfter`: only a refresh that starts after this place in the reading ends the loss.
  // `lostAfter`: the last packet read before the samples' place in decoding order.
  void addMissingSamples(const std::optional<ContainerAccount::MissingSamples>& missing, std::uint64_t lostAfter);
  void lossAtPacket(std::size_t index, const std::string& detail, LossEvidence evidence);
  // What tells of a loss, for its text and its weight.
  struct Evidence {
    std::string detail;
    LossEvidence kind = LossEvidence::decoder;
    std::uint32_t origin = LostStretches::kNoPacket;  // the packet (decoder ticket) it was laid to
    bool missingPackets = false;                      // packets missing from the file
    // Dated by the slots its samples left empty (`lostAt`), even before the first frame shown: a fragment placed
    // later than it was recorded starts the stream late.
    bool slotsLeftEmpty = false;
  };
  // Every loss laid to the stream's data passes here: its reach (loss_reach.h) decides where it starts and ends.
  void addLoss(const LostPlace& place, Evidence evidence);
  // The packet read last follows a reference picture the stream's own numbers say never arrived.
  void lossOfReferenceBefore(std::int64_t stamp);
  // The index of the first packet read after the one at `sequence` (the end of the packets read when none is).
  std::size_t indexAfterSequence(std::uint64_t sequence) const;
  std::optional<LostStretch> lossAtEnd();
  // The first time among the last packets read whose frame did not arrive (a count the pictures skip, a hole in
  // the times within the reorder depth where they carry no counts, or a packet the file ends inside), if any.
  std::optional<std::int64_t> holeAmongLast() const;
  const LostStretch* addCutShort(LostStretch stretch);
  std::int64_t ticksOf(double seconds) const;
  double secondsOf(std::int64_t ticks) const;

  const AVFormatContext& format_;
  AVStream& stream_;
  std::shared_ptr<FormatLogWatch> watch_;  // null for a context opened elsewhere
  std::deque<FormatLogWatch::Line> pending_;  // logged ahead of the packets read so far
  std::string path_;
  AVRational timeBase_;
  double origin_ = 0;  // where the timeline starts on the packets' clock: seconds told are counted from there
  int reorderDepth_ = 0;  // frames the decoder may hold back to reorder them (the stream's video delay)
  // One frame at the stream's average rate, for where data without durations ends (never to close a gap); 0 when
  // unknown.
  std::int64_t frameStepTicks_ = 0;
  std::int64_t dataStepTicks_ = 0;
  // The end of the latest packet read, in the stream's ticks; before any, the start of the reading, since data
  // lost in front of the first packet leaves the stream starting late.
  std::int64_t dataEndTick_ = 0;
  std::int64_t restartTick_ = 0;  // where the reading started
  bool endedEarly_ = false;       // the demuxer said the file stops inside an element
  bool dataEnded_ = false;        // no packet follows the last one read
  std::vector<std::int64_t> segmentHolesPlaced_;  // in this reading, by where each starts
  // The earliest time a frame is shown: packets before it are decoded only for what later frames refer to.
  std::int64_t shownFrom_ = kTickMin;
  std::size_t linesBeforeSeek_ = 0;  // pending lines logged before the seek under way
  std::uint64_t gapAfterSequence_ = 0;  // the last packet read before the gap pending
  std::uint64_t fragmentLostAfter_ = 0;  // the last packet read before the lost fragment whose samples wait
  // A time read twice whose empty slot before it the times read next may still show.
  struct Doubled {
    std::int64_t time = 0;
    std::uint64_t after = 0;  // the last packet read before the second
    std::size_t waited = 0;   // packets read since
  };
  std::optional<Doubled> doubled_;
  std::uint64_t pauseAfter_ = 0;  // the last packet read before the fragment a pause between fragments opened

  PictureUnits pictures_;
  ReferenceChain references_;
  ContainerAccount container_;
  DecoderLedger ledger_;
  LostStretches losses_;
  PendingGap gap_;
};

}  // namespace tarnwick::video
