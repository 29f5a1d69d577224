#pragma once
// Reads a video file's track metadata and decodes still frames near requested times, upright and scaled down to
// fit a square. Built for a few samples spread over a long recording: per sample it seeks through the demuxer's
// index to the last keyframe before the window and decodes forward from there, skipping non-reference frames
// that a frame already read replaces before the window, and it never decodes a frame twice when samples are asked
// for in time order (it decodes on instead of seeking back). One decoded frame and one image are reused for every
// sample.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/geometry/affine_transform.h"
#include "platform/image/image.h"
#include "platform/video/ffmpeg_support.h"
#include "platform/video/stream_damage.h"
#include "platform/video/tracked_decoder.h"

namespace tarnwick::video {

// What the container says of the video track, before any decoding.
struct VideoTrackDescription {
  int codedWidth = 0;
  int codedHeight = 0;
  CGAffineTransform preferredTransform;  // the display matrix, identity without one
  float nominalFrameRate = 0;            // the average frame rate, 0 when unknown
  std::uint32_t codecTag = 0;            // sampleEntryTag: four characters, first in the lowest byte; 0 none
  std::optional<double> duration;        // the track's own duration in seconds, when the container has one
};

class VideoFrameSampler {
 public:
  // Opens the file and reads its stream information. Throws MediaFrameworkError. Once `stop` is stopped, every
  // read (FFmpeg's interrupt callback) and every packet fails with MediaFrameworkError(AVERROR_EXIT).
  // `decoderThreads` 0 lets FFmpeg choose.
  explicit VideoFrameSampler(const std::filesystem::path& path, std::stop_token stop = {},
                             int decoderThreads = kDefaultDecoderThreads);
  // Fixed rather than the cores, so a sample reads alike on any machine; dav1d may decode two frames at once here.
  static constexpr int kDefaultDecoderThreads = 2;
  ~VideoFrameSampler();
  VideoFrameSampler(const VideoFrameSampler&) = delete;
  VideoFrameSampler& operator=(const VideoFrameSampler&) = delete;

  // The first video stream that is not an attached picture.
  bool hasVideoTrack() const { return videoIndex_ >= 0; }
  bool hasAudioTrack() const;
  // The container's duration in seconds, when it has one.
  std::optional<double> containerDuration() const;
  // Where the video stream's packets end, in seconds, read through the whole file once: for a file whose header
  // declares no duration. Only with a video track.
  std::optional<double> packetsEnd();
  // Only with a video track.
  const VideoTrackDescription& videoTrack() const { return track_; }

  // Frames come out upright (the display matrix's quarter turns and flips applied as exact pixel moves) and
  // scaled down, never up, to fit a square of `maxSide` pixels (at least 1). Set before the first frame.
  void setMaximumSide(int maxSide);

  struct Frame {
    double time;         // the frame's presentation time in seconds, edit list applied
    const Image& image;  // valid until the next call
  };
  // The first frame whose time lies within `time` ± `tolerance`; with none there, the frame on screen at
  // `time`; past the end, the last frame. Ask in non-decreasing time order; `nextTime` is the time of the
  // sample that will follow, when there is one, so a lone keyframe is decoded by itself only when the next
  // sample will not need the frames after it. Throws MediaFrameworkError for a decode error, a video with no
  // frame at all, or when the frame it would return, or the time asked for, lies in data that is lost (damage
  // the demuxer reports, or a file that ends before its index or its header says).
  Frame frameNear(double time, double tolerance, std::optional<double> nextTime = std::nullopt);

  // The samples asked for are spread over the whole timeline. Where data runs on past a break the demuxer stops at
  // (so the timeline ends where the data read does, not where the source does), the last one, asked without a next
  // time, decodes on to the end of the data and fails on lost data anywhere after it too.
  void spreadOverWholeTimeline() { wholeTimeline_ = true; }

  // Frames the decoder has produced so far.
  std::int64_t decodedFrameCount() const { return decodedFrames_; }
  // Stretches of lost data kept for the samples still to come.
  std::size_t lossesKept() const { return damage_ ? damage_->losses().size() : 0; }

 private:
  Frame frameNearOnce(double time, double tolerance, std::optional<double> nextTime);
  // A fresh reading of the file, as if just opened.
  void reopen();
  const AVIndexEntry* keyframeFor(double windowEnd) const;
  const AVIndexEntry* keyframeAtWindow(const AVIndexEntry* before, double windowStart, double windowEnd) const;
  std::optional<AVIndexEntry> keyframeBefore(const AVIndexEntry& key) const;
  void moveWindow(double windowStart);
  void noteShownAt(std::int64_t pts);  // a video packet's presentation time, read since the last seek
  void seekTo(AVIndexEntry key);
  bool decodeKeyframeAlone(double windowStart, double windowEnd);
  bool receiveFrame(AVFrame* frame);
  bool sendNextPacket();
  bool passesOver(const AVPacket& packet);  // the packet read last, never decoded
  double frameTime(const AVFrame& frame) const;
  int readPacket();  // the tracked decoder's read, with a read past lost data failing as that loss
  void notePacketRead();
  void failReadAhead(int code, bool lastSample);
  double lastPacketSeconds() const;
  double readingFromSeconds() const;  // of the first packet read since the last seek; 0 before any
  [[noreturn]] void throwDamaged(int code, const std::string& detail);
  [[noreturn]] void throwUnreadable(int code);  // a read that fails inside the file's data
  void keepCurrent(AVFrame* frame);
  void convertCurrent();

  int decoderThreads_;
  std::stop_token stop_;  // before format_: its interrupt callback reads it
  std::string path_;
  InputFormatPtr format_;
  double origin_ = 0;  // where the timeline starts on the packets' clock (timelineOrigin)
  std::optional<StreamDamageTracker> damage_;  // after format_: it watches the context's log
  CodecContextPtr decoder_;
  std::optional<TrackedDecoder> tracked_;  // every packet and frame passes here; after what it refers to
  AVStream* stream_ = nullptr;  // owned by format_
  int videoIndex_ = -1;
  VideoTrackDescription track_;
  std::optional<double> containerDuration_;
  FramePtr received_;        // the frame being looked at
  FramePtr current_;         // the last frame consumed: the one on screen at the scan point
  FramePtr pending_;         // a frame decoded past the last window, for the next sample
  bool haveCurrent_ = false;
  bool havePending_ = false;
  bool started_ = false;          // a packet has been read since the last seek
  bool fromStreamStartOnly_ = false;  // a seek landed on a recovery point that proves nothing (decoder_ledger.h)
  bool decoderDrained_ = false;   // the decoder was told the stream ended
  bool decoderEmpty_ = true;      // the decoder holds no references (fresh, or after a lone keyframe)
  std::int64_t readPosition_ = 0;        // dts of the last video packet read, stream time base
  std::int64_t discardBefore_ = INT64_MIN;  // the window's start, stream time base
  // Presentation times read since the last seek: the latest at or before the window's start (a non-reference
  // frame shown earlier is skipped), and those after it, for a later window.
  std::int64_t latestBeforeWindow_ = INT64_MIN;
  std::vector<std::int64_t> readAfterWindow_;
  std::int64_t reorderDelay_ = 0;        // how far a keyframe's presentation trails its decoding, stream time base
  std::int64_t decodedFrames_ = 0;
  bool wholeTimeline_ = false;  // the samples asked for are spread over the whole timeline
  std::int64_t lastPacketTime_ = 0;  // pts of the last video packet read
  std::int64_t readingFrom_ = AV_NOPTS_VALUE;  // pts of the first video packet read since the last seek
  int outputWidth_ = 0, outputHeight_ = 0;  // upright output size
  ScaleContextPtr scale_;
  FramePtr scaled_;  // the frame scaled to the output size, still in stored orientation
  Image image_;      // the upright output
};

}  // namespace tarnwick::video
