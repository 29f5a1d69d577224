#include "platform/video/video_frame_sampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tarnwick::video {
namespace {

CGAffineTransform transformFromDisplayMatrix(const std::int32_t* m) {
  constexpr double fixed = 65536.0;
  return {m[0] / fixed, m[1] / fixed, m[3] / fixed, m[4] / fixed, m[6] / fixed, m[7] / fixed};
}

std::int64_t toStreamTime(double seconds, AVRational timeBase) {
  return std::llround(seconds / av_q2d(timeBase));
}

int stopRequested(void* stop) { return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0; }

}  // namespace

VideoFrameSampler::VideoFrameSampler(const std::filesystem::path& path, std::stop_token stop, int decoderThreads)
    : decoderThreads_(decoderThreads),
      stop_(std::move(stop)),
      path_(path.string()),
      format_(openInputFile(path_, AVIOInterruptCB{&stopRequested, &stop_})),
      origin_(timelineOrigin(*format_)) {
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    const AVStream* stream = format_->streams[i];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      videoIndex_ = static_cast<int>(i);
      break;
    }
  }
  if (videoIndex_ < 0) {
    if (format_->duration != AV_NOPTS_VALUE) containerDuration_ = static_cast<double>(format_->duration) / AV_TIME_BASE;
    return;
  }
  stream_ = format_->streams[videoIndex_];
  // As the reader does: data of other tracks that the file lost is no frame's, and is never read.
  discardOtherStreams(*format_, videoIndex_);
  damage_.emplace(format_, *stream_, path_);
  // Once, not at every sample: a fragmented MP4's walks the file's fragments (far_fragments.h).
  containerDuration_ = damage_->containerDuration();
  const AVCodecParameters& parameters = *stream_->codecpar;
  track_.codedWidth = parameters.width;
  track_.codedHeight = parameters.height;
  if (const std::uint8_t* matrix = av_stream_get_side_data(stream_, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
    track_.preferredTransform = transformFromDisplayMatrix(reinterpret_cast<const std::int32_t*>(matrix));
  }
  if (stream_->avg_frame_rate.den != 0) track_.nominalFrameRate = static_cast<float>(av_q2d(stream_->avg_frame_rate));
  track_.codecTag = sampleEntryTag(parameters);
  if (stream_->duration != AV_NOPTS_VALUE) track_.duration = stream_->duration * av_q2d(stream_->time_base);
  if (parameters.video_delay > 0 && stream_->avg_frame_rate.num > 0) {
    reorderDelay_ = av_rescale_q(parameters.video_delay, av_inv_q(stream_->avg_frame_rate), stream_->time_base);
  }
}

VideoFrameSampler::~VideoFrameSampler() = default;

bool VideoFrameSampler::hasAudioTrack() const {
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return true;
  }
  return false;
}

std::optional<double> VideoFrameSampler::containerDuration() const { return containerDuration_; }

std::optional<double> VideoFrameSampler::packetsEnd() {
  return streamDataEnd(path_, videoIndex_, AVIOInterruptCB{&stopRequested, &stop_});
}

void VideoFrameSampler::setMaximumSide(int maxSide) {
  const CGAffineTransform& t = track_.preferredTransform;
  const bool swap = t.a == 0 && t.d == 0;
  const int uprightWidth = swap ? track_.codedHeight : track_.codedWidth;
  const int uprightHeight = swap ? track_.codedWidth : track_.codedHeight;
  const double side = std::max(maxSide, 1);
  const double scale = std::min({1.0, side / std::max(uprightWidth, 1), side / std::max(uprightHeight, 1)});
  outputWidth_ = std::max(1, static_cast<int>(std::lround(uprightWidth * scale)));
  outputHeight_ = std::max(1, static_cast<int>(std::lround(uprightHeight * scale)));
  image_ = Image(outputWidth_, outputHeight_);
  // swscale writes whole vector widths, so it gets FFmpeg's padded buffer rather than the image's rows.
  scaled_ = makeFrame();
  scaled_->format = AV_PIX_FMT_BGRA;
  scaled_->width = swap ? outputHeight_ : outputWidth_;
  scaled_->height = swap ? outputWidth_ : outputHeight_;
  checkFFmpeg(av_frame_get_buffer(scaled_.get(), 64));
}

const AVIndexEntry* VideoFrameSampler::keyframeFor(double windowEnd) const {
  if (avformat_index_get_entries_count(stream_) == 0 || !damage_->indexTrustworthy()) return nullptr;
  if (fromStreamStartOnly_) return avformat_index_get_entry(stream_, 0);
  // The index holds decoding times; a keyframe is shown `reorderDelay_` later.
  const std::int64_t target = toStreamTime(windowEnd + origin_, stream_->time_base) - reorderDelay_;
  int entry = av_index_search_timestamp(stream_, target, AVSEEK_FLAG_BACKWARD);
  if (entry < 0) entry = av_index_search_timestamp(stream_, target, 0);
  return entry < 0 ? nullptr : avformat_index_get_entry(stream_, entry);
}

// Keyframes one frame apart (an all-intra recording): the one after the keyframe before the window is the first
// frame in it, and decodes by itself.
const AVIndexEntry* VideoFrameSampler::keyframeAtWindow(const AVIndexEntry* before, double windowStart,
                                                        double windowEnd) const {
  if (!before || stream_->avg_frame_rate.num <= 0 || stream_->avg_frame_rate.den <= 0) return before;
  const int entries = avformat_index_get_entries_count(stream_);
  const AVIndexEntry* first = avformat_index_get_entry(stream_, 0);
  const auto at = static_cast<int>(before - first);
  if (at + 1 >= entries) return before;
  const AVIndexEntry* next = avformat_index_get_entry(stream_, at + 1);
  const double step = 1 / av_q2d(stream_->avg_frame_rate);
  const double unit = av_q2d(stream_->time_base);
  const double beforeShown = static_cast<double>(before->timestamp + reorderDelay_) * unit;
  const double nextShown = static_cast<double>(next->timestamp + reorderDelay_) * unit;
  const bool adjacent = (next->flags & AVINDEX_KEYFRAME) && nextShown - beforeShown <= 1.5 * step;
  return adjacent && beforeShown < windowStart && nextShown >= windowStart && nextShown <= windowEnd ? next : before;
}

std::optional<AVIndexEntry> VideoFrameSampler::keyframeBefore(const AVIndexEntry& key) const {
  const int entry = av_index_search_timestamp(stream_, key.timestamp - 1, AVSEEK_FLAG_BACKWARD);
  if (entry < 0) return std::nullopt;
  return *avformat_index_get_entry(stream_, entry);
}

void VideoFrameSampler::moveWindow(double windowStart) {
  discardBefore_ = toStreamTime(windowStart + origin_, stream_->time_base);
  std::erase_if(readAfterWindow_, [&](std::int64_t pts) {
    if (pts > discardBefore_) return false;
    latestBeforeWindow_ = std::max(latestBeforeWindow_, pts);
    return true;
  });
}

void VideoFrameSampler::noteShownAt(std::int64_t pts) {
  if (pts == AV_NOPTS_VALUE) return;
  if (pts <= discardBefore_) {
    latestBeforeWindow_ = std::max(latestBeforeWindow_, pts);
  } else {
    readAfterWindow_.push_back(pts);
  }
}

void VideoFrameSampler::seekTo(AVIndexEntry key) {
  // Forward to the first keyframe at or after the entry's decoding time: that keyframe itself. (A backward seek
  // compares presentation times and would land one keyframe early when frames are reordered.)
  const AVIndexEntry* first = avformat_index_get_entry(stream_, 0);
  const bool atStreamStart = first && key.timestamp <= first->timestamp;
  // A muxer that could not place the first B-frames' decoding times before the first keyframe's gives them its time:
  // a forward seek may land on one of them and go on to the next keyframe, seconds later. Nothing lies before the
  // first keyframe, so a backward seek there cannot land early.
  const AVIndexEntry* second = avformat_index_get_entries_count(stream_) > 1 ? avformat_index_get_entry(stream_, 1)
                                                                             : nullptr;
  const bool startShared = atStreamStart && (first->flags & AVINDEX_KEYFRAME) && second &&
                           second->timestamp == first->timestamp;
  const double keySeconds = static_cast<double>(key.timestamp) * av_q2d(stream_->time_base) - origin_;
  const int sought = tracked_->seek(key.timestamp, startShared ? AVSEEK_FLAG_BACKWARD : 0,
                                    {.seconds = keySeconds,
                                     .atStreamStart = atStreamStart,
                                     .seekLinesCount = true});
  // A seek the demuxer fails for the file's own reasons where the file's structure says its data was cut (a
  // fragmented recording cut inside the fragment the index leads to): the cut, named where that structure puts it.
  if (sought < 0 && sought != AVERROR_EXIT && !isSystemReadError(sought)) {
    if (const LostStretch* cut = tracked_->noteCut()) throw MediaFrameworkError(sought, cut->text);
    // Refused for the file's own reasons (an index whose times run back): where, in plain words.
    throw MediaFrameworkError(sought, damagedDataText(path_, keySeconds,
                                                      "its index cannot lead there (" + ffmpegErrorText(sought) + ")"));
  }
  checkFFmpeg(sought);
  haveCurrent_ = havePending_ = false;
  started_ = false;
  decoderDrained_ = false;
  decoderEmpty_ = true;
  latestBeforeWindow_ = INT64_MIN;
  readAfterWindow_.clear();
}

// Reads the next packet of the video stream into the decoder; at the end of the file tells the decoder so.
// Returns false when there is nothing left to send.
bool VideoFrameSampler::sendNextPacket() {
  if (decoderDrained_) return false;
  for (;;) {
    // Packets served from FFmpeg's buffer never poll the interrupt callback.
    if (stop_.stop_requested()) throw MediaFrameworkError(AVERROR_EXIT);
    const int result = readPacket();
    if (result == AVERROR_EOF) {
      // A file whose data stops before its own structure says is cut short, not finished: frameNear fails the
      // samples that reach past its end.
      tracked_->noteEnd();
      // The decoder may only now report the torn last packet of a file cut short, or a packet it refused; it still
      // gives out what it holds, and the frames the sample shows decide which loss, if any, spoils it.
      if (const int drained = tracked_->sendEnd(); drained < 0) {
        tracked_->noteError("the decoder could not decode the frame data (" + ffmpegErrorText(drained) + ")");
        if (damage_->losses().empty()) throwDamaged(drained, ffmpegErrorText(drained));
      }
      decoderDrained_ = true;
      return true;
    }
    if (result < 0) throwUnreadable(result);
    if (!tracked_->packetOfStream()) continue;
    notePacketRead();
    const AVPacket& packet = tracked_->packet();
    noteShownAt(packet.pts);
    // A packet's duration is its step in decoding order, not how long its frame stays on screen once frames are
    // reordered: only a frame read to be shown after it, and still before the window, makes a frame needless.
    const bool replaced = packet.pts != AV_NOPTS_VALUE && packet.pts < latestBeforeWindow_;
    if (!replaced && passesOver(packet)) {
      tracked_->pass();
      decoderEmpty_ = false;
      return true;
    }
    decoder_->skip_frame = replaced ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    const int sent = tracked_->send(replaced);
    // The decoder reads a packet or two ahead of the frame it returns: refused data fails a sample only when the
    // frame it shows depends on it (frameNear's last check).
    if (sent < 0) tracked_->noteRefused(sent);
    decoderEmpty_ = false;
    return true;
  }
}

// dav1d skips no frame it is told to, and an AV1 unit is shown in the order it is read: a unit nothing refers to is
// needless once the unit after it is still shown before the window.
bool VideoFrameSampler::passesOver(const AVPacket& packet) {
  if (packet.pts == AV_NOPTS_VALUE || packet.pts >= discardBefore_ || !tracked_->readUnreferenced()) return false;
  const AVPacket* next = tracked_->peek();
  return next && next->pts != AV_NOPTS_VALUE && next->pts > packet.pts && next->pts <= discardBefore_;
}

int VideoFrameSampler::readPacket() {
  const int result = tracked_->read();
  if (result >= 0 || result == AVERROR_EOF || result == AVERROR_EXIT) return result;
  if (isSystemReadError(result)) throw MediaFrameworkError(result, readErrorText(path_, result));
  // A read that fails where the file's data has run out (a seek through an index past a cut) is the cut: the data
  // ends there, and the sample is judged by the frames decoded before it.
  if (tracked_->noteEnd()) return AVERROR_EOF;
  // The earliest loss: frames shown after it stand on it, whichever was found last.
  if (!damage_->losses().empty()) throw MediaFrameworkError(result, damage_->losses().front().text);
  return result;
}

// A read past the frames a sample shows failed. One the system failed is failed as any such read; otherwise, with no
// sample after this one to read on, the file's data ends there, and the frames shown decide whether that spoils them.
void VideoFrameSampler::failReadAhead(int code, bool lastSample) {
  if (code == AVERROR_EXIT) throw MediaFrameworkError(code);
  if (isSystemReadError(code)) throw MediaFrameworkError(code, readErrorText(path_, code));
  if (lastSample) tracked_->noteEnd();
}

void VideoFrameSampler::notePacketRead() {
  const AVPacket& packet = tracked_->packet();
  if (!started_) readingFrom_ = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  started_ = true;
  readPosition_ = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
  if (packet.pts != AV_NOPTS_VALUE) lastPacketTime_ = packet.pts;
}

double VideoFrameSampler::readingFromSeconds() const {
  if (readingFrom_ == AV_NOPTS_VALUE) return 0;
  return static_cast<double>(readingFrom_) * av_q2d(stream_->time_base) - origin_;
}

double VideoFrameSampler::lastPacketSeconds() const {
  return static_cast<double>(lastPacketTime_) * av_q2d(stream_->time_base) - origin_;
}

void VideoFrameSampler::throwUnreadable(int code) {
  if (code == AVERROR_EXIT) throw MediaFrameworkError(code);
  throwDamaged(code, "the container could not be read on from there (" + ffmpegErrorText(code) + ")");
}

void VideoFrameSampler::throwDamaged(int code, const std::string& detail) {
  throw MediaFrameworkError(code, damagedDataText(path_, lastPacketSeconds(), detail));
}

bool VideoFrameSampler::receiveFrame(AVFrame* frame) {
  for (;;) {
    const int result = tracked_->receive(*frame);
    if (result == 0) {
      ++decodedFrames_;
      tracked_->noteIfConcealed(*frame, frameTime(*frame));
      return true;
    }
    if (result == AVERROR_EOF) return false;
    if (damage_->landedUnprovable()) return false;  // nothing it decodes here is shown
    if (!sendNextPacket()) return false;
  }
}

double VideoFrameSampler::frameTime(const AVFrame& frame) const {
  std::int64_t timestamp = frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
  if (timestamp == AV_NOPTS_VALUE) timestamp = 0;
  return static_cast<double>(timestamp) * av_q2d(stream_->time_base) - origin_;
}

void VideoFrameSampler::keepCurrent(AVFrame* frame) {
  moveFrame(*current_, *frame);
  haveCurrent_ = true;
}

// Sends the keyframe the decoder was just positioned at by itself and drains it. False (with the packet sent the
// ordinary way) when the keyframe turns out to be shown outside the window.
bool VideoFrameSampler::decodeKeyframeAlone(double windowStart, double windowEnd) {
  for (;;) {
    const int result = readPacket();
    if (result == AVERROR_EOF) return false;
    if (result < 0) throwUnreadable(result);
    if (tracked_->packetOfStream()) break;
  }
  notePacketRead();
  const AVPacket& packet = tracked_->packet();
  noteShownAt(packet.pts);
  const double shown = static_cast<double>(packet.pts) * av_q2d(stream_->time_base) - origin_;
  // A keyframe decodes alone only where the stream marks it a clean start (not a recovery point).
  const bool inWindow = packet.pts != AV_NOPTS_VALUE && shown >= windowStart && shown <= windowEnd &&
                        (packet.flags & AV_PKT_FLAG_KEY) && damage_->shownWhole(packet.pts);
  decoder_->skip_frame = AVDISCARD_DEFAULT;
  const int sent = tracked_->send();
  if (sent < 0) throwDamaged(sent, ffmpegErrorText(sent));
  decoderEmpty_ = false;
  if (!inWindow) return false;
  checkFFmpeg(tracked_->sendEnd());
  decoderDrained_ = true;
  const bool got = receiveFrame(received_.get());
  if (got) keepCurrent(received_.get());
  // Ready for a later seek; the next sample needs a later keyframe, so nothing here is decoded again.
  tracked_->flush();
  decoderDrained_ = false;
  decoderEmpty_ = true;
  return got;
}

VideoFrameSampler::Frame VideoFrameSampler::frameNear(double time, double tolerance, std::optional<double> nextTime) {
  try {
    return frameNearOnce(time, tolerance, nextTime);
  } catch (const MediaFrameworkError& error) {
    // Frame threads lay a line to its packet, and find the first of several broken ones, differently from run to
    // run: once damage shows, the sample is read again on one thread, whose verdict and words are the answer.
    if (decoderThreads_ == 1 || error.code() == AVERROR_EXIT || isSystemReadError(error.code())) throw;
  }
  decoderThreads_ = 1;
  reopen();
  return frameNearOnce(time, tolerance, nextTime);
}

void VideoFrameSampler::reopen() {
  tracked_.reset();
  decoder_.reset();
  damage_.reset();
  format_ = openInputFile(path_, AVIOInterruptCB{&stopRequested, &stop_});
  stream_ = format_->streams[videoIndex_];
  discardOtherStreams(*format_, videoIndex_);
  damage_.emplace(format_, *stream_, path_);
  haveCurrent_ = havePending_ = started_ = decoderDrained_ = false;
  decoderEmpty_ = true;
  readPosition_ = lastPacketTime_ = 0;
  discardBefore_ = latestBeforeWindow_ = INT64_MIN;
  readAfterWindow_.clear();
}

VideoFrameSampler::Frame VideoFrameSampler::frameNearOnce(double time, double tolerance,
                                                          std::optional<double> nextTime) {
  if (!decoder_) {
    decoder_ = openDecoder(*stream_, decoderThreads_);
    tracked_.emplace(*damage_, *decoder_, *format_, videoIndex_);
    received_ = makeFrame();
    current_ = makeFrame();
    pending_ = makeFrame();
    if (image_.empty()) setMaximumSide(std::max(track_.codedWidth, track_.codedHeight));
  }
  const double windowStart = time - tolerance, windowEnd = time + tolerance;
  moveWindow(windowStart);
  // The last of samples spread over the whole timeline, in a file whose data runs on past a break the demuxer stops
  // at: the timeline ends where the data read does, not where the source does, so the sample answers for every
  // frame up to there. The times of the last packets place where the data stops, so the reading starts at least as
  // many frames before the timeline's end as a hole is judged by, as a reading from the start has them.
  const bool toDataEnd = wholeTimeline_ && !nextTime && damage_->dataFollowsBreak();
  // The keyframe before the window, not one inside it: the answer is the window's first frame, as a reading
  // forward without an index finds it.
  double seekFor = windowStart;
  std::optional<double> timelineEnd = containerDuration();
  if (!timelineEnd) timelineEnd = track_.duration;
  if (toDataEnd && timelineEnd && stream_->avg_frame_rate.num > 0 && stream_->avg_frame_rate.den > 0) {
    const double judged = static_cast<double>(2 * kGapPackets) / av_q2d(stream_->avg_frame_rate);
    seekFor = std::min(seekFor, *timelineEnd - judged);
  }
  // Samples come in time order, each showing the frame on screen or a later one: a stretch that ends before both
  // the window and that frame is never looked at again, and a long reading forward keeps only what lies ahead.
  if (haveCurrent_) {
    const double passed = std::min(windowStart, frameTime(*current_));
    damage_->forgetIf([passed](const LostStretch& lost) { return lost.end && *lost.end <= passed; });
  }

  bool chosen = false;
  std::optional<AVIndexEntry> sought;  // the keyframe this sample decodes from, when it seeks
  if (const AVIndexEntry* found = keyframeAtWindow(keyframeFor(seekFor), windowStart, windowEnd);
      found && (toDataEnd || decoderEmpty_ || !started_ || found->timestamp > readPosition_)) {
    // A copy: reading on (a seek included) can grow the stream's index and move its entries.
    const AVIndexEntry key = *found;
    seekTo(key);
    sought = key;
    const double keyShown = static_cast<double>(key.timestamp + reorderDelay_) * av_q2d(stream_->time_base) - origin_;
    const AVIndexEntry* nextKey = nextTime ? keyframeFor(*nextTime - tolerance) : nullptr;
    const bool nextNeedsOtherKey = !nextTime || !nextKey || nextKey->timestamp != key.timestamp;
    if (keyShown >= windowStart && keyShown <= windowEnd && nextNeedsOtherKey && !toDataEnd) {
      chosen = decodeKeyframeAlone(windowStart, windowEnd);
    }
  }
  while (!chosen) {
    if (havePending_) {
      moveFrame(*received_, *pending_);
      havePending_ = false;
    } else if (!receiveFrame(received_.get())) {
      if (damage_->landedUnprovable()) {
        // Its recovery points prove nothing: this sample and every later one read on from the stream's start.
        fromStreamStartOnly_ = true;
        const AVIndexEntry first = *avformat_index_get_entry(stream_, 0);
        sought = first;
        seekTo(first);
        continue;
      }
      if (!haveCurrent_ && sought) {
        // A decoder that landed on a recovery point gives nothing until its picture is whole, which the data may
        // end before: start from the keyframe before.
        if (const std::optional<AVIndexEntry> earlier = keyframeBefore(*sought)) {
          sought = earlier;
          seekTo(*earlier);
          continue;
        }
      }
      if (!haveCurrent_) {
        if (!damage_->losses().empty()) throw MediaFrameworkError(AVERROR_INVALIDDATA, damage_->losses().front().text);
        // Not one frame came out of the data from where this reading started to the end of the file (a first
        // frame whose header says it refers to frames before it, in a file with no keyframe after it): every frame
        // from there on is lost.
        throw MediaFrameworkError(AVERROR_INVALIDDATA,
                                  damagedDataText(path_, readingFromSeconds(), std::string(kNoFrameDetail)));
      }
      break;  // past the end: the last frame
    }
    const double shown = frameTime(*received_);
    const std::int64_t stamp = received_->pts != AV_NOPTS_VALUE ? received_->pts : received_->best_effort_timestamp;
    if (!damage_->shownWhole(stamp) && !(shown > windowEnd && !haveCurrent_ && sought)) {
      // The seek landed on a refresh still painting: not shown, and past the window the reading starts earlier.
      av_frame_unref(received_.get());
      continue;
    }
    // A frame read since the seek and meant for the window before this one never came out: a picture shown before
    // its keyframe that refers across it to the one before (an open GOP), which the decoder drops.
    const bool droppedInWindow =
        std::ranges::any_of(readAfterWindow_, [stamp](std::int64_t pts) { return pts < stamp; });
    if ((shown > windowEnd || droppedInWindow) && !haveCurrent_ && sought) {
      // The keyframe shows later than its decoding time let on, or the frames shown before it were dropped: what is
      // on screen at `time` starts earlier.
      if (const std::optional<AVIndexEntry> earlier = keyframeBefore(*sought)) {
        sought = earlier;
        seekTo(*earlier);
        continue;
      }
    }
    if (shown > windowEnd && haveCurrent_) {
      moveFrame(*pending_, *received_);
      havePending_ = true;
      break;  // nothing in the window: the frame on screen at `time`
    }
    keepCurrent(received_.get());
    chosen = shown >= windowStart;
  }
  if (toDataEnd) {
    if (havePending_) av_frame_unref(pending_.get());
    havePending_ = false;
    while (receiveFrame(received_.get())) av_frame_unref(received_.get());
  }
  // Neither a frame that depends on lost data nor one held across it in place of the time asked for. A frame inside
  // the window is returned as itself, at its own time, and stands for no frame but a lost one before it in the
  // window; one from before the window stands for the time asked.
  // No answer before what could spoil it is in (a gap the demuxer skipped may hide frames this sample would stand
  // in for). The packets read for it are the next sample's, and the frames decoded meanwhile come out first there.
  const double nextWindowStart = nextTime ? *nextTime - tolerance : std::numeric_limits<double>::infinity();
  tracked_->readEvidence(
      TrackedDecoder::Handing::last,
      [this](const AVPacket& packet) {
        notePacketRead();
        noteShownAt(packet.pts);
        decoderEmpty_ = false;
      },
      [&](const AVFrame& frame) { return frameTime(frame) >= nextWindowStart; });
  if (const std::optional<int> failed = tracked_->readFailedAhead()) failReadAhead(*failed, !nextTime);
  const double shown = frameTime(*current_);
  const bool inWindow = shown >= windowStart && shown <= windowEnd;
  const double from = inWindow ? shown : std::min(shown, time);
  const double to = toDataEnd ? std::numeric_limits<double>::infinity() : inWindow ? shown : std::max(shown, time);
  const TimeSpan span{from, to};
  const LostStretch* lost = damage_->lossShown(
      {.spans = {&span, 1}, .oneFrame = true, .decodedFrom = inWindow ? std::optional(windowStart) : std::nullopt});
  if (lost) throw MediaFrameworkError(AVERROR_INVALIDDATA, lost->text);
  convertCurrent();
  return {frameTime(*current_), image_};
}

void VideoFrameSampler::convertCurrent() {
  const AVFrame& frame = *current_;
  AVFrame& scaled = *scaled_;
  scale_.reset(sws_getCachedContext(scale_.release(), frame.width, frame.height,
                                    static_cast<AVPixelFormat>(frame.format), scaled.width, scaled.height,
                                    AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr, nullptr));
  if (!scale_) throw MediaFrameworkError("Could not convert a decoded video frame.");
  setSourceColorDetails(scale_.get(), frame);
  sws_scale(scale_.get(), frame.data, frame.linesize, 0, frame.height, scaled.data, scaled.linesize);

  // Upright pixel (x, y) comes from stored pixel (sx, sy): the display matrix maps stored to upright.
  const CGAffineTransform& t = track_.preferredTransform;
  const bool swap = t.a == 0 && t.d == 0;
  const int sw = scaled.width, sh = scaled.height;
  auto storedPixel = [&](int x, int y) {
    return scaled.data[0] + static_cast<std::ptrdiff_t>(y) * scaled.linesize[0] + 4 * x;
  };
  for (int y = 0; y < image_.height(); ++y) {
    std::uint8_t* out = image_.row(y);
    if (!swap && t.a >= 0 && t.d >= 0) {
      std::memcpy(out, storedPixel(0, y), static_cast<std::size_t>(image_.width()) * 4);
      continue;
    }
    for (int x = 0; x < image_.width(); ++x) {
      int sx, sy;
      if (swap) {
        sx = t.b < 0 ? sw - 1 - y : y;
        sy = t.c < 0 ? sh - 1 - x : x;
      } else {
        sx = t.a < 0 ? sw - 1 - x : x;
        sy = t.d < 0 ? sh - 1 - y : y;
      }
      std::memcpy(out + 4 * x, storedPixel(sx, sy), 4);
    }
  }
}

}  // namespace tarnwick::video
