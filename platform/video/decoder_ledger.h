#pragma once
// What the decoder was given and what it said and gave back, packet by packet: every packet sent gets a ticket its
// decoding logs under (format_log_watch.h), so an error line names the packet whose decoding logged it whatever
// the threading; a packet sent whose frame never comes out is lost. The ledger blames packets; what a blamed packet
// costs in seconds is the caller's to work out.
//
// After a seek the decoder starts mid-stream, and some of what it says or withholds is no damage:
// - frames before the keyframe it landed on, and frames after it that are shown before it (an open group), refer
//   to data it never saw and are never shown;
// - until the next keyframe it may miss the frames that the ones it decodes refer to, and say so;
// - a decoder that landed on a recovery point (intra refresh) withholds its frames until the picture is whole.
// A reading from the stream's first packet has no data before it: there, all of this is damage.
#include "platform/video/ffmpeg_support.h"
#include "platform/video/picture_units.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::video {

class DecoderLedger {
 public:
  // One packet of the stream as read, in decoding order.
  struct PacketNote {
    std::int64_t pts = AV_NOPTS_VALUE;
    std::uint32_t ticket = 0;  // the number its decoding logs under; 0 while not sent
    bool key = false;
    bool leading = false;     // shown before the keyframe a seek landed on, and refers to data before it
    bool afterSeek = false;   // in the first group of a reading that started with a seek
    bool torn = false;        // the file ended inside it
    PictureFacts picture{};   // what its bitstream says of it
  };
  // A packet the decoder's words or silence blame, by ticket; 0: none in flight to blame (the end of the data read).
  struct Blame {
    std::uint32_t ticket = 0;
    std::string detail;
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
  // The decoder returned an error: a line it logged for a packet in flight already named the packet; otherwise the
  // earliest frame in flight is blamed (the cautious end).
  void noteError(const std::string& detail);
  void noteDrained();
  // A flush first lets every decode in flight finish, so all it had to say is logged by now.
  void noteFlushed();
  // A new reading: from the stream's first packet, or from a seek.
  void restart(bool atStreamStart);
  // Takes the lines the decoder logged so far.
  void takeLines();

  // The packets blamed since the last call, in the order found.
  std::vector<Blame> takeBlames();

  const std::deque<PacketNote>& packets() const { return packets_; }
  std::optional<std::size_t> indexOfTicket(std::uint32_t ticket) const;
  std::optional<std::size_t> indexOfStamp(std::int64_t stamp) const;
  // Presentation ticks of the last keyframes read.
  const std::deque<std::int64_t>& keyframes() const { return keyframes_; }
  bool sinceStreamStart() const { return sinceStreamStart_; }

 private:
  void blameMissing(std::uint32_t ticket);
  static constexpr std::size_t kRecentPackets = 1024;
  static constexpr std::size_t kRecentKeyframes = 16;
  static constexpr std::size_t kMostInFlight = 256;
  static constexpr std::size_t kErrorLag = 16;  // packets an error may surface after its line, beyond those in flight

  DecoderLogWatchHandle watch_;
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
