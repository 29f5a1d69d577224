#pragma once
// What the decoder was given and what it said and gave back, packet by packet: every packet sent gets a ticket its
// decoding logs under (format_log_watch.h), so an error line names the packet whose decoding logged it whatever
// the threading; a packet sent whose frame never comes out is lost. The ledger blames packets; what a blamed packet
// costs in seconds is the caller's to work out.
//
// After a seek the decoder starts mid-stream, and its pictures are known whole only from a point the stream itself
// marks as a clean start:
// - a keyframe the decoder needs nothing before (an H.264 IDR picture, an HEVC random access picture): whole from
//   there on; frames shown before it (an open group) refer to data it never saw and are never shown;
// - a recovery point (intra refresh) in a stream without B-frames: whole from its recovery picture on, if nothing
//   the decoder read from the recovery point to that picture drew a complaint. A decoder that missed the
//   references of the recovery point itself paints the refresh over a picture it never had, and goes on showing
//   that; the next recovery point whose refresh passes cleanly proves the picture whole. With B-frames, x264's
//   refresh can leave such a decoder wrong for seconds past the recovery picture, and no flag tells which point:
//   there only a clean start proves anything.
// Until then nothing it says or withholds is damage (its frames are not shown), and a consumer that needs an
// earlier time starts its reading one refresh earlier. A reading from the stream's first packet has no data
// before it: there, all of this is damage.
// The same proof ends a loss: every refresh that passes cleanly is noted, for whatever was lost before its
// recovery point.
#include "platform/video/ffmpeg_support.h"
#include "platform/video/lost_stretches.h"
#include "platform/video/picture_units.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::video {

// What a packet whose frame never comes out lost.
inline constexpr std::string_view kNoFrameDetail = "the decoder gave no frame for its data";

class DecoderLedger {
 public:
  // One packet of the stream as read, in decoding order.
  struct PacketNote {
    std::int64_t pts = AV_NOPTS_VALUE;
    std::uint32_t ticket = 0;  // the number its decoding logs under; 0 while not sent
    bool key = false;
    bool leading = false;     // shown before the keyframe a seek landed on, and refers to data before it
    // Read before any keyframe of a reading from the stream's start, and nothing of its picture could be read: it
    // may be the stream's first keyframe, its flag gone with its bytes. What the decoder says of it counts; a frame
    // it withholds does not, as for any picture a recording began with before its first keyframe.
    bool mayBeFirstKey = false;
    bool torn = false;        // the file ended inside it
    // In the first group of a reading that landed on a keyframe that is no clean start (a recovery point).
    bool recoveryGroup = false;
    PictureFacts picture{};   // what its bitstream says of it
    std::uint64_t sequence = 0;  // its place in the reading, counted from 1
    bool complained = false;     // the decoder logged an error for it, or refused or concealed it
    bool blamed = false;         // the decoder's words or silence blamed it, in any reading
    // Nothing of its picture could be read, and whether it was a reference waits for the next picture read: their
    // frame numbers tell. Blames of it wait too.
    bool referenceOpen = false;
    // Where its bytes lie in the file (the demuxer's position of the block's data), -1 when unknown.
    std::int64_t position = -1;
    std::int64_t size = 0;
  };
  // A recovery point's refresh decoded from the recovery point to its recovery picture with no word against any of
  // its packets: from that picture on, what the decoder shows owes nothing to what it read before the recovery
  // point.
  struct CleanRefresh {
    std::uint64_t recoverySequence = 0;  // the recovery point's place in the reading
    std::uint64_t pictureSequence = 0;   // the recovery picture's
    std::int64_t pictureStamp = 0;       // when the recovery picture is shown
  };
  // A packet the decoder's words or silence blame, by ticket; 0: none in flight to blame (the end of the data read).
  struct Blame {
    std::uint32_t ticket = 0;
    std::string detail;
    LossEvidence evidence = LossEvidence::decoder;
  };

  // The decoder this stream's packets go to: from now on its error lines count.
  void watch(AVCodecContext& decoder);

  // Every packet of the stream taken from the demuxer.
  const PacketNote& notePacketRead(const AVPacket& packet, const PictureFacts& picture);
  // Right before `packet` goes to the decoder. `mayVanish`: the decoder was told it may skip the frame.
  void noteSent(AVCodecContext& decoder, const AVPacket& packet, bool mayVanish);
  // The decoder would not take the packet yet (EAGAIN): what it logs until it does is the earlier packets'.
  void noteDeferred(AVCodecContext& decoder);
  void noteResent(AVCodecContext& decoder);
  // A frame came out, by presentation tick. Frames come out in presentation order: one sent earlier and shown
  // before it that is still missing never will.
  void noteFrameOut(std::int64_t stamp);
  // The decoder returned an error: a line it logged for a packet still in flight already named the packet;
  // otherwise the earliest frame in flight is blamed (the cautious end), or the end of the data read when none is.
  void noteError(const std::string& detail);
  void noteDrained();
  // The data ended: no picture follows whose numbers could tell whether the unread ones before were references, so
  // they stay references and their blames go on. A read that fails ends the data with the decoder never drained.
  void noteDataEnded();
  // A flush first lets every decode in flight finish, so all it had to say is logged by now.
  void noteFlushed();
  // A new reading: from the stream's first packet, or from a seek.
  void restart(bool atStreamStart);
  // Takes the lines the decoder logged so far.
  void takeLines();

  // The packets blamed since the last call, in the order found.
  std::vector<Blame> takeBlames();
  // The refreshes found clean since the last call, and the latest ones of this reading.
  std::vector<CleanRefresh> takeCleanRefreshes() { return std::exchange(newlyClean_, {}); }
  const std::deque<CleanRefresh>& cleanRefreshes() const { return cleanRefreshes_; }

  const std::deque<PacketNote>& packets() const { return packets_; }
  std::optional<std::size_t> indexOfTicket(std::uint32_t ticket) const;
  std::optional<std::size_t> indexOfStamp(std::int64_t stamp) const;
  // Whether a frame shown at `stamp` comes from a reading known whole (always, for one from the stream's start).
  bool shownWhole(std::int64_t stamp) const {
    return sinceStreamStart_ || (wholeFrom_ && stamp >= *wholeFrom_);
  }
  // The decoder concealed errors in the frame of packet `index`: damage once the reading is known whole.
  void noteConcealed(std::size_t index, std::string detail);

  // The reading after a seek landed on a recovery point of a stream that reorders its pictures: only a clean start
  // read later makes it whole, so a consumer had better start at one (the stream's first packet).
  bool landedUnprovable() const { return landedUnprovable_ && !wholeFrom_ && !sinceStreamStart_; }

  // Presentation ticks of the last clean starts read.
  const std::deque<std::int64_t>& keyframes() const { return keyframes_; }
  // The decoder runs threads of its own and speaks when it will: its words count for the whole group they were
  // logged in. What it says of a frame's own data is in once the frame is out; damage it finds only when later
  // frames refer to it is heard as far as the reading decodes on past the frames shown (tracked_decoder.h).
  bool speaksForGroup() const { return !stampsExact_; }
  bool sinceStreamStart() const { return sinceStreamStart_; }

 private:
  void blameMissing(std::uint32_t ticket);
  // Every blame passes here: held while the reading is not known whole, dropped for packets decoded before it was.
  // `complaint`: the decoder spoke against the packet's data (not merely withheld its frame).
  void blame(Blame found, bool complaint = true);
  void proveWhole(std::int64_t stampOut);
  // Counts a packet read into the refreshes under way, and decides those whose recovery picture is out.
  void noteRefreshRead(const PacketNote& note);
  void decideRefreshes(std::int64_t stampOut);
  bool refreshClean(std::uint64_t keySequence, std::uint64_t endSequence) const;
  // The packet a line logged under the packet at `stamped` speaks of.
  std::size_t packetSpokenOf(std::size_t stamped) const;
  void wholeFromHere(std::int64_t stamp, std::uint64_t afterSequence);
  // Decides whether the unread packets before the last one read were references, and lets their blames on.
  // `numbers`: whether the picture just read may prove they were not; otherwise they stay references.
  enum class ReferenceNumbers { lastRead, none };
  void closeReferences(ReferenceNumbers numbers);
  bool referencesOpen() const;
  static constexpr std::size_t kRecentPackets = 1024;
  static constexpr std::size_t kRecentKeyframes = 16;
  // More than any decoder holds back: a frame still out after this many later ones were sent never comes.
  static constexpr std::size_t kMostInFlight = 256;

  DecoderLogWatchHandle watch_;
  bool stampsExact_ = true;  // the decoder logs each packet's words under that packet
  std::deque<DecoderLogWatch::Line> lines_;
  std::deque<PacketNote> packets_;
  std::deque<std::int64_t> keyframes_;
  std::vector<Blame> blames_;
  // Since the last restart: the keyframe the decoder started on and whether a second one has been read.
  std::optional<std::int64_t> landingKey_;
  bool firstGroupOpen_ = true;
  bool sinceStreamStart_ = true;
  bool frameOutSinceRestart_ = false;
  std::uint32_t currentTicket_ = 0, previousTicket_ = 0;
  std::uint32_t nextTicket_ = 1;
  std::uint32_t lastLineTicket_ = 0;  // the latest packet an error line was laid to
  std::uint32_t excusedTicket_ = 0;   // the latest packet whose missing references after a seek were excused
  bool landedClean_ = false;          // the keyframe the reading landed on is a clean start
  bool landedUnprovable_ = false;     // ... is a recovery point in a stream whose recovery points prove nothing
  std::uint64_t nextSequence_ = 1;

  // A recovery point read while the reading is not known whole, and the picture its refresh completes on.
  struct Recovery {
    std::uint64_t keySequence = 0;
    int referencesLeft = 0;
    std::optional<std::uint64_t> endSequence;
    std::int64_t endStamp = 0;
  };
  std::optional<Recovery> recovery_;
  std::deque<Recovery> refreshing_;  // every recovery point read whose refresh is not decided yet
  std::deque<CleanRefresh> cleanRefreshes_;
  std::vector<CleanRefresh> newlyClean_;
  std::optional<std::int64_t> wholeFrom_;  // after a seek: the first presentation tick known whole
  std::uint64_t wholeAfterSequence_ = 0;   // packets up to this one were decoded before the picture was whole
  struct Held {
    Blame blame;
    bool complaint = true;
  };
  std::vector<Held> held_;  // blames while the reading is not known whole
  std::vector<Held> awaitingReference_;  // blames of packets whose reference is open

  // Packets handed to the decoder whose frames have not come out, ascending by presentation time.
  struct InFlight {
    std::int64_t pts;
    std::uint32_t ticket;
    bool mayVanish;
    bool leading;
  };
  std::vector<InFlight> inFlight_;
};

}  // namespace tarnwick::video
