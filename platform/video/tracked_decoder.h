#pragma once
// The one way a stream's packets reach its decoder while its damage is tracked (stream_damage.h). It reads each
// packet itself and notes it before it can be sent; it sends, resends after the decoder was full, receives, drains
// and flushes, noting each as it happens; a seek is noted starting, flushed, settled and restarted in one call. A
// consumer cannot note the events in an order that loses what the decoder said: it never notes them at all.
#include "platform/video/av1_unreferenced_units.h"
#include "platform/video/data_end.h"
#include "platform/video/ffmpeg_support.h"
#include "platform/video/stream_damage.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

namespace tarnwick::video {

class TrackedDecoder {
 public:
  // `damage` and `decoder` outlive this; the decoder is watched from now on.
  TrackedDecoder(StreamDamageTracker& damage, AVCodecContext& decoder, AVFormatContext& format, int streamIndex);
  TrackedDecoder(const TrackedDecoder&) = delete;
  TrackedDecoder& operator=(const TrackedDecoder&) = delete;

  // The next packet of the file, from the packets read ahead to judge a gap first; one of the stream is noted
  // read. Returns what av_read_frame does (through readFrameWatched).
  int read();
  // The packet read last; blank once sent.
  const AVPacket& packet() const { return *packet_; }
  bool packetOfStream() const { return packet_->stream_index == streamIndex_; }

  // Hands the stream's packet read last to the decoder. AVERROR(EAGAIN): the decoder is full; take its frames,
  // then resend(). Anything else and the packet is done with.
  int send(bool mayVanish = false);
  int resend();
  // The stream's packet read last is never decoded: a frame nothing refers to that is not shown. Noted as one the
  // decoder was told it may skip, so the reading's account is that of a decoder that skipped it.
  void pass();
  // The stream's packet read last is an AV1 unit no later frame refers to, its headers read with the layout of the
  // sequence header given last, in whichever unit and however that unit reached the decoder (a window, decoding
  // ahead, a keyframe alone).
  bool readUnreferenced() const {
    return av1Units_ && av1Units_->unreferenced({packet_->data, static_cast<std::size_t>(packet_->size)});
  }
  // The stream's packet after the one read last, read ahead (noted read) for read() to return next; null where
  // the data ends or a read fails, which read() says in turn.
  const AVPacket* peek();
  // The data ends: the decoder gives out what it holds.
  int sendEnd();
  // The decoder refused the packet (`code` from send or resend).
  void noteRefused(int code);
  // The decoder failed in a way no packet names.
  void noteError(const std::string& detail);

  // avcodec_receive_frame, with the frame, the decoder's end or its error noted.
  int receive(AVFrame& frame);
  // The frame received last, shown at `seconds`: a concealed one is lost data once the reading is known whole.
  void noteIfConcealed(const AVFrame& frame, double seconds);
  void flush();

  using Landing = StreamDamageTracker::Landing;
  // av_seek_frame on the stream, the decoder flushed and what it said of the frames before settled.
  // `beforeForgetting` sees that verdict before the tracker forgets what lay behind the seek; false stops there
  // (the caller fails). Returns av_seek_frame's code; on failure nothing was flushed.
  template <class BeforeForgetting>
  int seek(std::int64_t stamp, int flags, const Landing& landing, BeforeForgetting beforeForgetting) {
    const int code = startSeek(stamp, flags, landing.atStreamStart);
    if (code >= 0 && beforeForgetting()) damage_.restart(landing);
    return code;
  }
  int seek(std::int64_t stamp, int flags, const Landing& landing) {
    return seek(stamp, flags, landing, [] { return true; });
  }

  // The consumer asks no more of the frames before here: a gap the demuxer skipped that still waits for packets
  // is judged now, reading on through the file if need be (`keepPackets`: for the consumer to read after). True
  // when one was waiting. A read the system failed there is readFailedAhead()'s either way: it outweighs any
  // verdict on the data.
  bool judgePendingGap(bool keepPackets);
  // A frame is handed on only once what could spoil it is read; frames may enter the consumer's keeping before
  // that, the answer waits. The demuxer tells of bytes it cannot parse only once it reads past them, and the next
  // packet's time tells of a hole or of two frames for one time: the stream's packet after every one sent is read
  // (kept for the consumer), so that the demuxer's account of the bytes after them and that packet's time are in.
  // Where the consumer answers with what it has (`last`: the reading stops or seeks, a sample is given), a gap the
  // demuxer skipped is judged too, reading on (the packets kept), and a decoder whose words count for its group
  // (decoder_ledger.h: dav1d) decodes on kGroupLookAhead packets past the last one sent, or up to the next clean
  // start read, whichever comes first, so that what it says of the frames handed on is laid to their group. At a
  // clean start it gives out what it holds and is flushed, as the group ends there; that clean start is read next.
  // `packetSent` hears of each packet it sent (after it is read, before the decoder takes it). Of the frames it
  // gave meanwhile, those `wanted` and the last one before them (which may stand in for a time before them) come
  // from receive() before any new one; the rest are dropped, so that at most kGroupLookAhead frames and what the
  // decoder held wait. True when the decoder decoded on.
  enum class Handing { onward, last };
  bool readEvidence(Handing handing, const std::function<void(const AVPacket&)>& packetSent = {},
                    const std::function<bool(const AVFrame&)>& wanted = {});
  // A read past the frames handed on failed with something other than the end of the file: the code, which the
  // consumer's next read returns too. A consumer that reads no more fails on it as on any read that fails.
  std::optional<int> readFailedAhead() const { return end_.failedRead(); }
  // The data ended (or can no longer be read): what the end adds, if anything (StreamDamageTracker::noteEnd).
  const LostStretch* noteEnd() { return damage_.noteEnd(); }
  // The data ended; the decoder still holds frames (StreamDamageTracker::noteCut).
  const LostStretch* noteCut() { return damage_.noteCut(); }

 private:
  int startSeek(std::int64_t stamp, int flags, bool toStreamStart);
  void noteGiven();  // packet_ reaches the decoder, or is passed over
  void readPastSent();
  void readOneAhead();
  // A read ahead of the consumer returned `code` (negative): the data ended or can no longer be read.
  void noteReadAheadEnded(int code);
  // Decodes on up to kGroupLookAhead packets or the next clean start read (there the decoder gives out what it
  // holds and is flushed), keeping the frames it gives for receive().
  void decodeAhead(const std::function<void(const AVPacket&)>& packetSent,
                   const std::function<bool(const AVFrame&)>& wanted);
  int receiveFromDecoder(AVFrame& frame);
  // The decoder's own flush, noted; what decoding ahead holds for the consumer stays.
  void flushDecoder();

  // dav1d decoding one frame at a time (setDecoderThreads) speaks of a frame's own data as it decodes it, on any
  // thread count; damage it decodes silently shows when later frames refer to it, within a mini-GOP (at most 32
  // frames in libaom's and SVT-AV1's files) all but rarely.
  static constexpr int kGroupLookAhead = 32;

  StreamDamageTracker& damage_;
  AVCodecContext& decoder_;
  AVFormatContext& format_;
  int streamIndex_;
  std::optional<Av1UnreferencedUnits> av1Units_;  // an AV1 stream's
  PacketPtr packet_ = makePacket();
  bool unsent_ = false;    // packet_ is the stream's, noted read, not yet taken by the decoder
  bool deferred_ = false;  // the decoder was full when packet_ was sent
  // Packets of the stream read ahead to judge a gap, already noted; read before the file.
  std::deque<PacketPtr> readAhead_;
  // Where the data stops, once a read met it: read() says it once the packets ahead are taken.
  DataEnd end_;
  // Frames the decoder gave while decoding ahead, not yet taken by the consumer: at most kGroupLookAhead and what
  // the decoder held.
  std::deque<FramePtr> held_;
  bool lastHeldWanted_ = false;
  bool endSent_ = false;   // the decoder was told the data ends, and not flushed since
  bool decoding_ = false;  // the decoder was given a packet since it was flushed
};

}  // namespace tarnwick::video
