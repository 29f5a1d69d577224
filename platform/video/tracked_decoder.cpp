#include "platform/video/tracked_decoder.h"

#include <algorithm>
#include <utility>

#include "platform/util/invariant.h"

namespace tarnwick::video {

TrackedDecoder::TrackedDecoder(StreamDamageTracker& damage, AVCodecContext& decoder, AVFormatContext& format,
                               int streamIndex)
    : damage_(damage), decoder_(decoder), format_(format), streamIndex_(streamIndex) {
  damage_.watchDecoder(decoder_);
  const AVCodecParameters& parameters = *format_.streams[streamIndex_]->codecpar;
  if (parameters.codec_id == AV_CODEC_ID_AV1) {
    const auto size = static_cast<std::size_t>(std::max(parameters.extradata_size, 0));
    av1Units_.emplace(std::span<const std::uint8_t>(parameters.extradata, size));
  }
}

// Every unit passes here on its way to the decoder, so the AV1 layout never lags behind the decoder's.
void TrackedDecoder::noteGiven() {
  if (av1Units_) av1Units_->noteUnit({packet_->data, static_cast<std::size_t>(packet_->size)});
}

int TrackedDecoder::read() {
  av_packet_unref(packet_.get());
  unsent_ = deferred_ = false;
  if (!readAhead_.empty()) {
    av_packet_move_ref(packet_.get(), readAhead_.front().get());
    readAhead_.pop_front();
    unsent_ = true;
    return 0;
  }
  if (const std::optional<int> ended = end_.sayOnce()) return *ended;
  const int result = readPacket(format_, *packet_);
  if (result >= 0 && packetOfStream()) {
    damage_.placeOnWrittenTimeline(*packet_);
    damage_.notePacket(*packet_);
    unsent_ = true;
  }
  return result;
}

int TrackedDecoder::send(bool mayVanish) {
  TARNWICK_INVARIANT(unsent_ && !deferred_, "a packet is sent once, after it is read");
  damage_.notePacketSent(decoder_, *packet_, mayVanish);
  noteGiven();
  const int sent = avcodec_send_packet(&decoder_, packet_.get());
  if (sent == AVERROR(EAGAIN)) {
    damage_.notePacketDeferred(decoder_);
    deferred_ = true;
    return sent;
  }
  av_packet_unref(packet_.get());
  unsent_ = false;
  decoding_ = true;
  return sent;
}

int TrackedDecoder::resend() {
  TARNWICK_INVARIANT(unsent_ && deferred_, "only a packet the decoder was too full for is sent again");
  damage_.notePacketResent(decoder_);
  const int sent = avcodec_send_packet(&decoder_, packet_.get());
  if (sent == AVERROR(EAGAIN)) {
    damage_.notePacketDeferred(decoder_);
    return sent;
  }
  av_packet_unref(packet_.get());
  unsent_ = deferred_ = false;
  decoding_ = true;
  return sent;
}

void TrackedDecoder::pass() {
  TARNWICK_INVARIANT(unsent_ && !deferred_, "a packet is passed over once, after it is read");
  damage_.notePacketSent(decoder_, *packet_, true);
  noteGiven();
  av_packet_unref(packet_.get());
  unsent_ = false;
}

const AVPacket* TrackedDecoder::peek() {
  if (readAhead_.empty() && !end_.ahead()) readOneAhead();
  return readAhead_.empty() ? nullptr : readAhead_.front().get();
}

int TrackedDecoder::sendEnd() {
  // Decoding ahead may have met the end already: the decoder holds nothing more.
  if (std::exchange(endSent_, true)) return 0;
  return avcodec_send_packet(&decoder_, nullptr);
}

void TrackedDecoder::noteRefused(int code) {
  damage_.noteDecoderError("the decoder refused the frame data (" + ffmpegErrorText(code) + ")");
}

void TrackedDecoder::noteError(const std::string& detail) { damage_.noteDecoderError(detail); }

int TrackedDecoder::receive(AVFrame& frame) {
  if (!held_.empty()) {
    av_frame_move_ref(&frame, held_.front().get());
    held_.pop_front();
    return 0;
  }
  return receiveFromDecoder(frame);
}

int TrackedDecoder::receiveFromDecoder(AVFrame& frame) {
  const int result = avcodec_receive_frame(&decoder_, &frame);
  if (result == 0) {
    // The packet's own time, passed through the reorder buffer: the best-effort guess switches to decoding times
    // when damage makes presentation times look wrong.
    damage_.noteFrameOut(frame.pts != AV_NOPTS_VALUE ? frame.pts : frame.best_effort_timestamp);
  } else if (result == AVERROR_EOF) {
    damage_.noteDecoderDrained();
  } else if (result != AVERROR(EAGAIN)) {
    damage_.noteDecoderError("the decoder could not decode the frame (" + ffmpegErrorText(result) + ")");
  }
  return result;
}

void TrackedDecoder::noteIfConcealed(const AVFrame& frame, double seconds) {
  if (isDamagedFrame(frame)) damage_.noteDecodeLoss(seconds, "the decoder could not restore the frame");
}

void TrackedDecoder::flush() {
  held_.clear();
  endSent_ = false;
  flushDecoder();
}

void TrackedDecoder::flushDecoder() {
  avcodec_flush_buffers(&decoder_);
  decoding_ = false;
  damage_.noteDecoderFlushed();
}

int TrackedDecoder::startSeek(std::int64_t stamp, int flags, bool toStreamStart) {
  // What the demuxer logged so far belongs to the reading before the seek.
  damage_.noteSeekStarting();
  const int code = av_seek_frame(&format_, streamIndex_, stamp, flags);
  if (code < 0) return code;
  av_packet_unref(packet_.get());
  unsent_ = deferred_ = false;
  readAhead_.clear();
  end_.reset();
  // The units skipped may have changed the layout; the stream's start has the extradata's.
  if (av1Units_) av1Units_->noteSeek(toStreamStart);
  flush();
  // What the decoder said of the frames before the seek, and a gap skipped before it, are settled before the
  // tracker forgets them.
  damage_.settle(StreamDamageTracker::Reading::stopsHere);
  return code;
}

void TrackedDecoder::readPastSent() {
  if (unsent_ || !readAhead_.empty() || end_.ahead()) return;
  readOneAhead();
}

void TrackedDecoder::readOneAhead() {
  for (;;) {
    PacketPtr packet = makePacket();
    const int result = readPacket(format_, *packet);
    if (result < 0) {
      noteReadAheadEnded(result);
      return;
    }
    if (packet->stream_index != streamIndex_) continue;
    damage_.placeOnWrittenTimeline(*packet);
    damage_.notePacket(*packet);
    readAhead_.push_back(std::move(packet));
    return;
  }
}

bool TrackedDecoder::readEvidence(Handing handing, const std::function<void(const AVPacket&)>& packetSent,
                                  const std::function<bool(const AVFrame&)>& wanted) {
  readPastSent();
  if (handing == Handing::onward) return false;
  const bool decodes = damage_.decoderSpeaksForGroup();
  if (decodes) decodeAhead(packetSent, wanted);
  judgePendingGap(true);
  return decodes;
}

void TrackedDecoder::decodeAhead(const std::function<void(const AVPacket&)>& packetSent,
                                 const std::function<bool(const AVFrame&)>& wanted) {
  // A decoder given nothing since its flush has nothing to say (a keyframe decoded alone spoke as it drained).
  if (endSent_ || !decoding_) return;
  const auto takeFrames = [&] {
    for (;;) {
      FramePtr frame = makeFrame();
      if (receiveFromDecoder(*frame) != 0) return;
      // Frames come in presentation order: of those before the ones wanted, only the last may stand in for them.
      const bool keep = wanted && wanted(*frame);
      if (!keep && !held_.empty() && !lastHeldWanted_) held_.pop_back();
      held_.push_back(std::move(frame));
      lastHeldWanted_ = keep;
    }
  };
  const auto sendAll = [&](int sent) {
    while (sent == AVERROR(EAGAIN)) {
      takeFrames();
      sent = resend();
    }
    if (sent < 0) noteRefused(sent);
    takeFrames();
  };
  // Frames the consumer would have kept, whatever it skipped before.
  decoder_.skip_frame = AVDISCARD_DEFAULT;
  if (unsent_ && deferred_) sendAll(resend());
  bool groupEnds = false;
  for (int sent = 0; sent < kGroupLookAhead;) {
    const int result = read();
    if (result < 0) {
      noteReadAheadEnded(result);
      groupEnds = result == AVERROR_EOF;
      break;
    }
    if (!packetOfStream()) continue;
    const std::int64_t stamp = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
    if (stamp != AV_NOPTS_VALUE && damage_.cleanStartRead(stamp)) {
      // Read, not sent: the consumer takes it from here.
      PacketPtr kept = makePacket();
      av_packet_move_ref(kept.get(), packet_.get());
      readAhead_.push_front(std::move(kept));
      unsent_ = false;
      groupEnds = true;
      break;
    }
    if (packetSent) packetSent(*packet_);
    sendAll(send());
    ++sent;
  }
  if (!groupEnds) return;
  // All it says of the group is said by the time it has given out what it holds.
  avcodec_send_packet(&decoder_, nullptr);
  takeFrames();
  // The end is the group's only once every packet before it is taken: a clean start read back for the consumer
  // comes before an end a gap's verdict read ahead to.
  if (end_.reachedWith(readAhead_.size())) {
    // The consumer's next read finds the decoder drained and never meets the end itself.
    damage_.noteEnd();
    endSent_ = true;
    return;
  }
  // Ready for the clean start read next; the frames held stay.
  flushDecoder();
}

bool TrackedDecoder::judgePendingGap(bool keepPackets) {
  damage_.settle(StreamDamageTracker::Reading::goesOn);
  if (!damage_.gapPending()) return false;
  const int stopped = damage_.judgeGapReadingAhead(format_, keepPackets ? &readAhead_ : nullptr);
  // Read past the packets kept, the end or the failed read is the consumer's too, after them. Without them the
  // consumer reads no further; a read the system failed still fails it.
  if (stopped < 0 && (keepPackets || (stopped != AVERROR_EOF && !end_.ahead()))) noteReadAheadEnded(stopped);
  return true;
}

void TrackedDecoder::noteReadAheadEnded(int code) {
  if (end_.meet(code)) damage_.noteCut();
}

}  // namespace tarnwick::video
