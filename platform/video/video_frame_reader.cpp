#include "platform/video/video_frame_reader.h"

#include "platform/util/parallel_for.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnwick {

namespace {

// A seek costs at most one keyframe interval of decoding, so a gap of a few intervals repays it; below a second
// the seek is not worth its risk.
constexpr double kSeekGapKeyframeIntervals = 3;
constexpr double kMinimumSeekGap = 1.0;
constexpr double kUnknownKeyframeGap = 10.0;  // assumed for a stream without an index
// Frames decoded with nothing handed on before the consumer is told the reading moves: often enough for a render's
// stall clock at a few frames a second, rarely enough to cost nothing beside the decoding.
constexpr int kFramesPerProgressMark = 8;

int stopRequested(void* stopping) { return static_cast<const std::atomic<bool>*>(stopping)->load() ? 1 : 0; }

}  // namespace

VideoFrameReader::VideoFrameReader(const std::string& path, int streamIndex, int decoderThreads, int ringSize)
    : path_(path), streamIndex_(streamIndex), decoderThreads_(decoderThreads) {
  input_ = video::openInputFile(path, AVIOInterruptCB{&stopRequested, &stopping_});
  origin_ = video::timelineOrigin(*input_);
  if (streamIndex < 0 || static_cast<unsigned>(streamIndex) >= input_->nb_streams) {
    throw video::MediaFrameworkError("The source has no video stream " + std::to_string(streamIndex) + ".");
  }
  decoded_ = video::makeFrame();
  last_ = video::makeFrame();
  held_ = video::makeFrame();
  ring_.resize(static_cast<std::size_t>(std::max(ringSize, 2)));
  for (Slot& slot : ring_) slot.frame = video::makeFrame();
}

VideoFrameReader::~VideoFrameReader() {
  cancelReading();
  if (thread_.joinable()) thread_.join();
}

bool VideoFrameReader::startReading() {
  AVStream* stream = input_->streams[streamIndex_];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  std::string failure;
  if (!codec) {
    failure = std::string("Unsupported codec ") + avcodec_get_name(stream->codecpar->codec_id) + ".";
  } else {
    decoder_.reset(avcodec_alloc_context3(codec));
    int code = decoder_ ? avcodec_parameters_to_context(decoder_.get(), stream->codecpar) : AVERROR(ENOMEM);
    if (code >= 0) {
      decoder_->pkt_timebase = stream->time_base;
      video::setDecoderThreads(*decoder_, decoderThreads_, video::FrameDelay::oneFrame);
      code = avcodec_open2(decoder_.get(), codec, nullptr);
    }
    if (code < 0) failure = "Could not open the " + std::string(codec->name) + " decoder: " + video::ffmpegErrorText(code);
  }
  if (!failure.empty()) {
    std::lock_guard lock(mutex_);
    status_ = VideoReaderStatus::failed;
    error_ = failure;
    cause_ = VideoReaderFailureCause::decoderUnavailable;
    return false;
  }
  damage_.emplace(input_, *stream, path_);
  tracked_.emplace(*damage_, *decoder_, *input_, streamIndex_);
  if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0) frameStep_ = 1.0 / av_q2d(stream->avg_frame_rate);
  video::discardOtherStreams(*input_, streamIndex_);
  {
    std::lock_guard lock(mutex_);
    status_ = VideoReaderStatus::reading;
  }
  thread_ = std::thread([this] { run(); });
  return true;
}

void VideoFrameReader::run() {
  try {
    // Here, not in decodeLoop: a reading again prepares its own seek, to the clean start before the loss, and the
    // first range's start must not take its place.
    prepareSeeking();
    decodeLoop();
    if (readAgainDue_ && !stopping_) {
      readAgainOnOneThread();
      decodeLoop();
    }
  } catch (const std::exception& error) {
    fail(error.what(), VideoReaderFailureCause::internalError);
  }
}

void VideoFrameReader::decodeLoop() {
  const AVRational timeBase = input_->streams[streamIndex_]->time_base;
  // Data runs on past a break the demuxer stops at: the file's duration ends where the data read does, so a last
  // range that reaches the duration runs on to where the source truly ends.
  lastRangeOpen_ = !ranges_.empty() && reachesDeclaredEnd(ranges_.back().end) && damage_->dataFollowsBreak();
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) return;
    }
    if (seekDue_ && !seek(std::exchange(seekToStartDue_, false))) return;
    const int read = tracked_->read();
    if (read == AVERROR_EOF) {
      // The decoder gives out what it holds whether or not frames shown before it were cut off: a frame shown in
      // place of one the cut took is judged against the cut.
      if (!settling_ || seekFromStart_) tracked_->noteCut();
      tracked_->sendEnd();
      if (!receiveFrames()) return;
      if (!settling_ || seekFromStart_) {
        tracked_->noteEnd();
        // The data ran out inside the last range, at a break with data after it: the range runs on likewise.
        lastRangeOpen_ = lastRangeOpen_ || damage_->dataFollowsBreak();
        if (const video::LostStretch* lost = neededLoss()) {
          failOnLostData(*lost, seekDue_ ? DecoderHeard::partly : DecoderHeard::fully);
          return;
        }
        break;
      }
      if (!seekDue_) seekEarlier();  // the seek landed past the last frame
      continue;
    }
    if (read == AVERROR_EXIT) return;  // cancelled
    if (read < 0) {
      if (video::isSystemReadError(read)) {
        fail(video::readErrorText(path_, read), VideoReaderFailureCause::readError);
        return;
      }
      // Nothing after this point can be read: the loss the end adds, or an earlier one the consumer needs (frames
      // after it stand on it), says why. Bytes missing from the middle of a file whose structure counts them make the
      // demuxer stop at the true end.
      std::optional<video::LostStretch> lost;
      if (const video::LostStretch* ended = tracked_->noteEnd()) lost = *ended;
      const bool dataMissedEarlier = lost && lost->end && !needsTimesBetween(lost->start, *lost->end);
      if (dataMissedEarlier) lost.reset();
      if (const video::LostStretch* needed = neededLoss(); needed && (!lost || needed->start < lost->start)) {
        lost = *needed;
      }
      if (!lost && dataMissedEarlier) {
        tracked_->sendEnd();
        if (!receiveFrames()) return;
        if (const video::LostStretch* needed = neededLoss()) {
          failOnLostData(*needed);
          return;
        }
        break;
      }
      if (lost) {
        failOnLostData(*lost);
      } else {
        fail(video::damagedDataText(path_, lastPacketTime_, "the container could not be read on from there (" +
                                                          video::ffmpegErrorText(read) + ")"),
             VideoReaderFailureCause::sourceDamaged);
      }
      return;
    }
    if (!tracked_->packetOfStream()) continue;
    if (damage_->landedUnprovable()) {
      // Its recovery points prove nothing: read from the start, and seek no more.
      seekingUsable_ = false;
      seekLandsUnprovable_ = seekToStartDue_ = seekRetrying_ = seekDue_ = true;
      continue;
    }
    const AVPacket& packet = tracked_->packet();
    const std::int64_t stamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    const double packetTime =
        stamp != AV_NOPTS_VALUE ? static_cast<double>(stamp) * av_q2d(timeBase) - origin_ : lastTime_;
    lastPacketTime_ = packetTime;
    int sent = tracked_->send();
    while (sent == AVERROR(EAGAIN)) {  // the decoder is full: take its frames, then hand the packet over again
      if (!receiveFrames()) return;
      if (seekDue_) break;
      sent = tracked_->resend();
    }
    if (seekDue_) continue;
    // Refused data fails the read only where a frame the consumer shows depends on it (judged frame by frame).
    if (sent < 0 && sent != AVERROR(EAGAIN) && admitsSample(packetTime, false)) tracked_->noteRefused(sent);
    if (!receiveFrames()) return;
  }
  finish(VideoReaderStatus::completed);
}

bool VideoFrameReader::receiveFrames() {
  const AVRational timeBase = input_->streams[streamIndex_]->time_base;
  int refusals = 0;  // a decoder that keeps refusing gets more packets before it is asked again
  for (;;) {
    const int code = tracked_->receive(*decoded_);
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
    if (code < 0) {
      if (++refusals > 16) return true;
      continue;
    }
    decodedAnyFrame_ = true;
    noteFrameDecoded();
    const std::int64_t stamp = decoded_->best_effort_timestamp;
    const double time =
        stamp != AV_NOPTS_VALUE ? static_cast<double>(stamp) * av_q2d(timeBase) - origin_ : lastTime_ + frameStep_;
    // The packet's own time, passed through the reorder buffer (as the tracked decoder noted it).
    const std::int64_t packetStamp = decoded_->pts != AV_NOPTS_VALUE ? decoded_->pts : stamp;
    lastTime_ = time;
    // Not known whole yet (the seek landed on a refresh still painting): never shown. Should the first whole frame
    // come after the range's start, the reading starts again one refresh earlier.
    if (!damage_->shownWhole(packetStamp)) {
      av_frame_unref(decoded_.get());
      continue;
    }
    if (!admitsSample(time, true)) {
      av_frame_unref(decoded_.get());
      if (seekDue_) return true;
      continue;
    }
    tracked_->noteIfConcealed(*decoded_, time);
    tracked_->readEvidence(video::TrackedDecoder::Handing::onward);
    const LostVerdict verdict = judgeAgainstLostData(time);
    if (verdict != LostVerdict::keep) {
      av_frame_unref(decoded_.get());
      if (verdict == LostVerdict::drop) continue;
      // The end of the data may still place the break's loss before this one: the earliest is named there.
      if (lastRangeOpen_) continue;
      failOnLostData(*failing_, DecoderHeard::fully);
      return false;
    }
    if (!pushSample(time, true)) {
      av_frame_unref(decoded_.get());
      return false;
    }
    // Past the last range nothing more is shown: damage after it must not fail a trimmed render, and the reading
    // ends once what could spoil the frames handed on is in.
    if (!ranges_.empty() && !lastRangeOpen_ && time > ranges_.back().end) {
      tracked_->readEvidence(video::TrackedDecoder::Handing::last, [this](const AVPacket& packet) {
        notePacketRead(packet);
      });
      if (!failOnReadAhead()) return false;
      if (const video::LostStretch* lost = neededLoss()) {
        failOnLostData(*lost);
      } else {
        finish(VideoReaderStatus::completed);
      }
      return false;
    }
    if (!seekPastGapAfter(time)) return false;
    if (seekDue_) return true;  // what the decoder still holds lies in the gap
  }
}

bool VideoFrameReader::needsTimesBetween(double from, double to) const {
  if (ranges_.empty()) return true;
  // A range needs the frame on screen at its start, so a stretch that ends at or before that start is never shown.
  return std::ranges::any_of(ranges_, [&](const TimeRange& range) {
    const bool open = lastRangeOpen_ && &range == &ranges_.back();
    return range.start < to && (open || range.end >= from);
  });
}

VideoFrameReader::LostVerdict VideoFrameReader::judgeAgainstLostData(double time) {
  // Shown anywhere from a loss up to this frame (or up to the clean keyframe that ends it), the consumer would
  // show lost data or a frame held across it.
  if (const video::LostStretch* lost = damage_->lossShown({.spans = judgedRanges(), .decodedTo = time})) {
    failing_ = *lost;
    return LostVerdict::fail;
  }
  const LostVerdict verdict = damage_->lossTouching(time, time) ? LostVerdict::drop : LostVerdict::keep;
  // A clean keyframe: the stretches it ends lay where nothing is shown.
  damage_->forgetIf([time](const video::LostStretch& lost) { return lost.end && time >= *lost.end; });
  return verdict;
}

const video::LostStretch* VideoFrameReader::neededLoss() { return damage_->lossShown({.spans = judgedRanges()}); }

const std::vector<VideoFrameReader::TimeRange>& VideoFrameReader::judgedRanges() {
  if (!lastRangeOpen_ || ranges_.empty()) return ranges_;
  // The ranges are fixed before the reading starts: made once.
  if (openRanges_.empty()) {
    openRanges_ = ranges_;
    openRanges_.back().end = std::numeric_limits<double>::infinity();
  }
  return openRanges_;
}

void VideoFrameReader::restrictToRanges(std::vector<TimeRange> ranges) { ranges_ = std::move(ranges); }

bool VideoFrameReader::reachesDeclaredEnd(double time) {
  const std::optional<double> declared = damage_->declaredDuration();
  return declared && time >= *declared;
}

void VideoFrameReader::prepareSeeking() {
  if (ranges_.empty()) return;
  if (!damage_->indexTrustworthy() || seekLandsUnprovable_) {
    seekingUsable_ = false;  // read through: a seek would land where the data no longer is
    return;
  }
  AVStream* stream = input_->streams[streamIndex_];
  const double unit = av_q2d(stream->time_base);
  if (stream->start_time != AV_NOPTS_VALUE) streamStart_ = static_cast<double>(stream->start_time) * unit - origin_;
  // An index (an MP4's sample table) tells the keyframe spacing before anything is read. The median gap, since a
  // recording that paused has a few very long ones.
  const int entries = avformat_index_get_entries_count(stream);
  std::vector<double> gaps;
  std::optional<std::int64_t> previous;
  for (int i = 0; i < entries; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
    if (!entry || !(entry->flags & AVINDEX_KEYFRAME)) continue;
    if (!previous) firstKeyframeEntry_ = i;
    if (previous) gaps.push_back(static_cast<double>(entry->timestamp - *previous) * unit);
    previous = entry->timestamp;
  }
  if (!gaps.empty()) {
    const auto middle = gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2);
    std::nth_element(gaps.begin(), middle, gaps.end());
    keyframeGap_ = *middle;
  } else if (previous && entries > 1) {
    keyframeGap_ = std::numeric_limits<double>::infinity();  // one keyframe: a seek could only land at the start
  }
  if (ranges_.front().start - streamStart_ > seekWorthyGap()) seekTo(ranges_.front().start);
}

double VideoFrameReader::seekWorthyGap() const {
  const double interval = keyframeGap_ > 0 ? keyframeGap_ : kUnknownKeyframeGap;
  return std::max(kMinimumSeekGap, kSeekGapKeyframeIntervals * interval);
}

bool VideoFrameReader::seek(bool toStart) {
  seekDue_ = false;
  AVStream* stream = input_->streams[streamIndex_];
  const bool indexed = avformat_index_get_entries_count(stream) > 0;
  const double target = seekCover_ - seekBackoff_;
  std::int64_t stamp = seekBefore_ ? *seekBefore_ - 1 : std::llround((target + origin_) / av_q2d(stream->time_base));
  seekLanding_.reset();
  if (toStart) {
    seekFromStart_ = true;
  } else if (indexed) {
    // The keyframe the demuxer will pick, so that a retry can aim at the one before it.
    const int landing = av_index_search_timestamp(stream, stamp, AVSEEK_FLAG_BACKWARD);
    seekFromStart_ = landing <= firstKeyframeEntry_;
    if (landing >= 0) seekLanding_ = avformat_index_get_entry(stream, landing)->timestamp;
  } else {
    seekFromStart_ = target <= streamStart_;
  }
  int flags = AVSEEK_FLAG_BACKWARD;
  if (seekFromStart_) {  // the very first packet, as a reading from the start has it
    if (indexed) {
      stamp = avformat_index_get_entry(stream, 0)->timestamp;
      flags |= AVSEEK_FLAG_ANY;
    } else {
      stamp = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    }
  }
  double landing = seekFromStart_ ? streamStart_ : target;
  if (seekLanding_ && !seekFromStart_) {
    landing = static_cast<double>(*seekLanding_) * av_q2d(stream->time_base) - origin_;
  }
  const video::TrackedDecoder::Landing landed{
      .seconds = std::min(landing, target), .atStreamStart = seekFromStart_, .seekLinesCount = seekLanding_.has_value()};
  // A seek back over an attempt that landed too late showed nothing of it: what that attempt found lies where the
  // new reading reads again, from earlier, and is judged there. Failing on it now would name a loss after an earlier
  // one the attempt could not see (the leading pictures of an open group, never shown after a seek).
  const bool overLateAttempt = settling_;
  const video::LostStretch* lost = nullptr;
  const int code = tracked_->seek(stamp, flags, landed, [&] {
    lost = overLateAttempt ? nullptr : neededLoss();
    return lost == nullptr;
  });
  if (code < 0) {
    settling_ = false;
    if (!seekRetrying_) {  // nothing moved yet: read on as if no seek had been asked for
      seekingUsable_ = false;
      return true;
    }
    if (!seekFromStart_) return seek(true);  // an earlier attempt moved the demuxer: only the start is safe now
    fail(video::readErrorText(path_, code), VideoReaderFailureCause::readError);
    return false;
  }
  // A loss the consumer needs among the frames before the seek fails the reading before the tracker forgets it.
  if (lost) {
    failOnLostData(*lost);
    return false;
  }
  settling_ = true;
  return true;
}

void VideoFrameReader::seekTo(double cover) {
  seekCover_ = cover;
  seekBackoff_ = 0;
  seekBefore_.reset();
  seekRetrying_ = false;
  seekDue_ = true;
}

void VideoFrameReader::seekEarlier() {
  if (seekLanding_) {
    // An index whose times run back (a fragment's stated start zeroed) can lead a seek before a keyframe to the same
    // keyframe or a later one, over and over: from the start then, which every reading comes to an end from.
    if (seekBefore_ && *seekLanding_ >= *seekBefore_) seekToStartDue_ = true;
    seekBefore_ = seekLanding_;
  } else {
    seekBackoff_ = seekBackoff_ == 0 ? std::max(kMinimumSeekGap, keyframeGap_) : seekBackoff_ * 2;
  }
  seekRetrying_ = true;
  seekDue_ = true;
}

bool VideoFrameReader::admitsSample(double time, bool withImage) {
  if (settling_) {
    if (!withImage) return false;
    // Later than the range start: the frame before it may be missing, unless the seek went to the very start.
    if (time > seekCover_ && !seekFromStart_) {
      seekEarlier();
      return false;
    }
    settling_ = false;
  }
  return !delivered_ || time > *delivered_;
}

bool VideoFrameReader::seekPastGapAfter(double time) {
  if (ranges_.empty() || !seekingUsable_) return true;
  bool passed = false;
  while (rangeIndex_ < ranges_.size() && time > ranges_[rangeIndex_].end) {
    ++rangeIndex_;
    passed = true;
  }
  if (!passed || rangeIndex_ == ranges_.size()) return true;
  const double next = ranges_[rangeIndex_].start;
  if (next - time <= seekWorthyGap()) return true;
  delivered_ = time;
  // What the seek passes over may still spoil the frames handed on: read before it.
  tracked_->readEvidence(video::TrackedDecoder::Handing::last,
                         [this](const AVPacket& packet) { notePacketRead(packet); });
  if (!failOnReadAhead()) return false;
  seekTo(next);
  return true;
}

// The evidence for the frames handed on was read no further than a failing read, and no later read of this reading
// says so: one the system failed fails the reading as any such read does; otherwise the data ends there.
bool VideoFrameReader::failOnReadAhead() {
  const std::optional<int> failed = tracked_->readFailedAhead();
  if (!failed) return true;
  if (*failed == AVERROR_EXIT) return false;  // cancelled
  if (video::isSystemReadError(*failed)) {
    fail(video::readErrorText(path_, *failed), VideoReaderFailureCause::readError);
    return false;
  }
  tracked_->noteEnd();
  return true;
}

void VideoFrameReader::notePacketRead(const AVPacket& packet) {
  const std::int64_t stamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  if (stamp != AV_NOPTS_VALUE) {
    lastPacketTime_ = static_cast<double>(stamp) * av_q2d(input_->streams[streamIndex_]->time_base) - origin_;
  }
}

bool VideoFrameReader::pushSample(double time, bool withImage) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return cancelled_ || count_ < ring_.size(); });
  if (cancelled_) return false;
  Slot& slot = ring_[(head_ + count_) % ring_.size()];
  if (withImage) {
    video::moveFrame(*slot.frame, *decoded_);
  } else {
    av_frame_unref(slot.frame.get());
  }
  slot.time = time;
  slot.hasImage = withImage;
  pushed_ = time;
  framesSinceHandedOn_ = 0;
  ++count_;
  changed_.notify_all();
  return true;
}

// Frame threads lay a line to its packet, and find the first of several broken ones, differently from run to run:
// once damage would fail the reading, the file is read again on one thread, and that reading's verdict and words are
// the answer. Every stretch before the earliest loss still kept has been judged already, so the reading again starts
// at the clean start before it (or before the sample after the last handed on, if earlier), as a seek to a range
// does: it costs a group or a refresh period of decoding, not the file. Samples already handed on are not handed on
// again.
void VideoFrameReader::readAgainOnOneThread() {
  readAgainDue_ = false;
  readingAgain_ = true;
  decoderThreads_ = 1;
  tracked_.reset();
  damage_.reset();
  decoder_.reset();
  input_ = video::openInputFile(path_, AVIOInterruptCB{&stopRequested, &stopping_});
  AVStream* stream = input_->streams[streamIndex_];
  decoder_ = video::openDecoder(*stream, 1);
  damage_.emplace(input_, *stream, path_);
  tracked_.emplace(*damage_, *decoder_, *input_, streamIndex_);
  video::discardOtherStreams(*input_, streamIndex_);
  failing_.reset();
  lastTime_ = lastPacketTime_ = 0;
  rangeIndex_ = 0;
  seekingUsable_ = true;
  seekDue_ = settling_ = seekFromStart_ = seekRetrying_ = seekToStartDue_ = false;
  seekBefore_.reset();
  seekLanding_.reset();
  keyframeGap_ = 0;
  firstKeyframeEntry_ = -1;
  delivered_ = pushed_;
  prepareSeeking();
  // Without ranges, or without an index to trust, the reading again goes through from the start.
  if (readAgainCover_ && !ranges_.empty() && seekingUsable_ && *readAgainCover_ > streamStart_) {
    seekTo(*readAgainCover_);
  }
}

void VideoFrameReader::failOnLostData(const video::LostStretch& found, DecoderHeard heard) {
  // A gap skipped before the loss found is judged now, so that the earliest loss is named every time.
  video::LostStretch lost = found;
  // A decoder whose words count for its group may date the same loss earlier than the file does, whichever was
  // heard first: its say on the group is in before the loss is named.
  const bool drained = damage_->decoderSpeaksForGroup() &&
                       tracked_->readEvidence(video::TrackedDecoder::Handing::last,
                                              [this](const AVPacket& packet) { notePacketRead(packet); });
  if (tracked_->judgePendingGap(false) || drained) {
    if (const video::LostStretch* earlier = neededLoss(); earlier && earlier->start < lost.start) lost = *earlier;
  }
  // A read the system failed while the evidence came in leaves the verdict unfinished: the read fails the call.
  if (const std::optional<int> failed = tracked_->readFailedAhead(); failed && video::isSystemReadError(*failed)) {
    return fail(video::readErrorText(path_, *failed), VideoReaderFailureCause::readError);
  }
  // What the file itself proves, once the decoder has spoken of everything before it, no thread count changes.
  const bool settledByFile = lost.evidence == video::LossEvidence::file && heard == DecoderHeard::fully;
  if (decoderThreads_ != 1 && !readAgainDue_ && !settledByFile) {
    readAgainDue_ = true;
    double cover = lost.start;
    for (const video::LostStretch& kept : damage_->losses()) cover = std::min(cover, kept.start);
    if (pushed_) {
      readAgainCover_ = std::min(cover, *pushed_);
    } else {
      readAgainCover_.reset();
    }
    return;
  }
  switch (lost.kind) {
    case video::LostStretch::Kind::cutShort: return fail(lost.text, VideoReaderFailureCause::sourceCutShort);
    case video::LostStretch::Kind::damagedData: return fail(lost.text, VideoReaderFailureCause::sourceDamaged);
  }
}

void VideoFrameReader::fail(const std::string& text, VideoReaderFailureCause cause) {
  std::lock_guard lock(mutex_);
  if (status_ == VideoReaderStatus::reading) {
    status_ = VideoReaderStatus::failed;
    error_ = text;
    cause_ = cause;
  }
  ended_ = true;
  changed_.notify_all();
}

void VideoFrameReader::finish(VideoReaderStatus status) {
  std::lock_guard lock(mutex_);
  if (status_ == VideoReaderStatus::reading) status_ = status;
  ended_ = true;
  changed_.notify_all();
}

void VideoFrameReader::noteFrameDecoded() {
  ++framesDecoded_;
  if (readingAgain_) ++framesDecodedAgain_;
  if (++framesSinceHandedOn_ < kFramesPerProgressMark) return;
  framesSinceHandedOn_ = 0;
  std::lock_guard lock(mutex_);
  ++progressMarks_;
  changed_.notify_all();
}

std::optional<VideoFrameReader::Sample> VideoFrameReader::copyNextSample(const ProgressObserver& whileWaiting) {
  std::unique_lock lock(mutex_);
  const auto progressUntold = [&] { return whileWaiting && progressMarks_ != progressMarksSeen_; };
  for (;;) {
    changed_.wait(lock, [&] {
      return cancelled_ || count_ > 0 || ended_ || status_ != VideoReaderStatus::reading || progressUntold();
    });
    // Told of every mark, a sample ready or not, so that what the observer hears depends on the reading alone.
    if (cancelled_ || !progressUntold()) break;
    progressMarksSeen_ = progressMarks_;
    lock.unlock();
    whileWaiting(framesDecoded_);
    lock.lock();
  }
  if (cancelled_ || count_ == 0) return std::nullopt;
  Slot& slot = ring_[head_];
  video::moveFrame(*last_, *slot.frame);
  lastHasImage_ = slot.hasImage;
  const Sample sample{slot.time, slot.hasImage};
  head_ = (head_ + 1) % ring_.size();
  --count_;
  changed_.notify_all();
  return sample;
}

void VideoFrameReader::holdLastSampleImage() {
  if (!lastHasImage_) return;
  video::moveFrame(*held_, *last_);
  lastHasImage_ = false;
  heldValid_ = true;
  heldConverted_ = false;
}

namespace {

// Rows per band when a frame is converted band by band; even, so that every band starts on a chroma row.
constexpr int kConversionBandRows = 128;

// swscale converts 8-bit 4:2:0 of an even height to BGRA a row pair at a time, each pair from its own chroma row, so
// bands of rows converted apart give the very bytes of the whole frame. Other layouts filter across rows.
bool convertsRowPairsAlone(const AVFrame& frame) {
  const auto format = static_cast<AVPixelFormat>(frame.format);
  return (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P) && frame.height % 2 == 0 &&
         frame.height > kConversionBandRows;
}

}  // namespace

void VideoFrameReader::convertHeldFrame(const AVFrame& frame) {
  const auto format = static_cast<AVPixelFormat>(frame.format);
  const bool banded = convertsRowPairsAlone(frame);
  const int bandRows = banded ? kConversionBandRows : frame.height;
  const int bands = (frame.height + bandRows - 1) / bandRows;
  scalers_.resize(static_cast<std::size_t>(bands));
  // Contexts are made (or kept) here, on the consumer's thread, so that the bands below only convert.
  for (int band = 0; band < bands; ++band) {
    const int rows = std::min(bandRows, frame.height - band * bandRows);
    video::ScaleContextPtr& scaler = scalers_[static_cast<std::size_t>(band)];
    scaler.reset(sws_getCachedContext(scaler.release(), frame.width, rows, format, frame.width, rows, AV_PIX_FMT_BGRA,
                                      SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler) throw video::MediaFrameworkError("Could not convert a decoded frame to BGRA.");
    video::setSourceColorDetails(scaler.get(), frame);
  }
  auto convertBand = [&](int band) {
    const int first = band * bandRows, rows = std::min(bandRows, frame.height - first);
    const std::uint8_t* source[4] = {};
    for (int plane = 0; plane < 4 && frame.data[plane]; ++plane) {
      const int planeRow = plane == 0 || !banded ? first : first / 2;
      source[plane] = frame.data[plane] + static_cast<std::ptrdiff_t>(planeRow) * frame.linesize[plane];
    }
    std::uint8_t* destination[4] = {bgra_.data() + static_cast<std::ptrdiff_t>(first) * bgraStride_, nullptr, nullptr,
                                    nullptr};
    const int destinationStride[4] = {bgraStride_, 0, 0, 0};
    sws_scale(scalers_[static_cast<std::size_t>(band)].get(), source, frame.linesize, 0, rows, destination,
              destinationStride);
  };
  if (bands == 1) return convertBand(0);
  parallel::forEach(bands, 1, convertBand);
}

image::ConstPixelsView VideoFrameReader::heldImage() {
  if (!heldValid_) return {};
  const AVFrame& frame = *held_;
  if (!heldConverted_) {
    if (bgraWidth_ != frame.width || bgraHeight_ != frame.height) {
      // swscale's vector code writes whole blocks past a row's end: a spare 64 bytes on every row keep it off the
      // next row (which another band may be writing), and a spare row absorbs the rest.
      bgraStride_ = (frame.width * 4 + 63) / 64 * 64 + 64;
      bgra_.assign(static_cast<std::size_t>(bgraStride_) * static_cast<std::size_t>(frame.height + 1) + 64, 0);
      bgraWidth_ = frame.width;
      bgraHeight_ = frame.height;
    }
    convertHeldFrame(frame);
    heldConverted_ = true;
  }
  return image::ConstPixelsView{bgra_.data(), bgraWidth_, bgraHeight_, bgraStride_};
}

VideoReaderStatus VideoFrameReader::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::optional<std::string> VideoFrameReader::errorText() const {
  std::lock_guard lock(mutex_);
  return error_;
}

std::optional<VideoReaderFailureCause> VideoFrameReader::failureCause() const {
  std::lock_guard lock(mutex_);
  if (status_ != VideoReaderStatus::failed) return std::nullopt;
  return cause_;
}

void VideoFrameReader::cancelReading() {
  stopping_ = true;
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (status_ == VideoReaderStatus::reading || status_ == VideoReaderStatus::unknown) {
    status_ = VideoReaderStatus::cancelled;
  }
  changed_.notify_all();
}

}  // namespace tarnwick
