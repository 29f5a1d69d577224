#pragma once
// Decodes one video stream of a file ahead of its consumer: a reader thread demuxes and decodes a few frames into
// a fixed ring, the consumer takes samples one by one in presentation order and asks for the BGRA image of only
// those it shows. Sample times are seconds on the demuxer's timeline (edit lists applied). Damaged data (a packet
// the decoder refuses, a frame it could not restore) and a file cut short before the end its index declares fail
// the reader with a text naming the file and the time, in every container (Matroska's resyncs past garbage come
// from the demuxer's log), when the consumer's ranges reach the lost data. A consumer that names the source times it will show lets the
// reader seek over long stretches it would only skip.
#include "platform/image/warp.h"
#include "platform/image/image.h"
#include "platform/video/ffmpeg_support.h"
#include "platform/video/stream_damage.h"
#include "platform/video/tracked_decoder.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick {

enum class VideoReaderStatus : int { unknown = 0, reading = 1, completed = 2, failed = 3, cancelled = 4 };

// Why a reader failed, which decides whether trying again can help.
enum class VideoReaderFailureCause {
  sourceCutShort,      // the file's data stops before its own structure says it does
  sourceDamaged,       // data the demuxer or the decoder refuses
  readError,           // the system beneath the file failed (EIO, ENOMEM, EMFILE): a retry may succeed
  decoderUnavailable,  // no decoder for the codec, or it would not open
  internalError,       // anything else
};

class VideoFrameReader {
 public:
  struct Sample {
    double presentationTime = 0;
    bool hasImage = false;
  };
  // A stretch of source seconds, both ends included.
  using TimeRange = video::TimeSpan;

  // Opens the file; throws video::MediaFrameworkError with FFmpeg's text. `streamIndex` is the video stream to decode.
  VideoFrameReader(const std::string& path, int streamIndex, int decoderThreads = 0, int ringSize = 4);
  ~VideoFrameReader();
  VideoFrameReader(const VideoFrameReader&) = delete;
  VideoFrameReader& operator=(const VideoFrameReader&) = delete;

  // Opens the decoder and starts the reader thread; false (with errorText) when it cannot. A stream without a
  // decoder gives "Unsupported codec " + the codec's name + ".".
  bool startReading();

  // The consumer looks only at these ranges (ascending; call before startReading). Of each range it needs the last
  // sample at or before its start and every later sample up to the first one after its end; the reader may leave
  // out the samples in between, seeking to the keyframe before a range when the gap to it spans several keyframe
  // intervals. The samples delivered stay in presentation order, and every needed one comes exactly as a reading
  // from the start would give it. Without ranges every sample is delivered.
  void restrictToRanges(std::vector<TimeRange> ranges);

  // Told, on the consumer's thread, the frames decoded so far while it waits for a sample that a reading decodes
  // towards without handing anything on (settling after a seek, a reading again on one thread): the reading moves.
  using ProgressObserver = std::function<void(std::uint64_t framesDecoded)>;
  // The next sample, blocking while the reader thread works; absent at the end, after a failure or cancellation.
  // `whileWaiting` is called each time the reader has decoded a few more frames without handing one on.
  std::optional<Sample> copyNextSample(const ProgressObserver& whileWaiting = {});
  // The image of the sample copyNextSample returned last becomes the held image (a sample without one changes
  // nothing).
  void holdLastSampleImage();
  bool hasHeldImage() const { return heldValid_; }
  // The held image as opaque BGRA, top row first; converted once per held image into a reused buffer.
  image::ConstPixelsView heldImage();

  VideoReaderStatus status() const;
  std::optional<std::string> errorText() const;
  // Whether the decoder gave any frame at all, shown or not: a source whose frames decode but stand on lost data is
  // not one without frames.
  bool decodedAnyFrame() const { return decodedAnyFrame_; }
  // Frames the decoder gave out, shown or not, over every reading; and of them those of the reading again on one
  // thread (what damage found on frame threads cost).
  std::uint64_t framesDecoded() const { return framesDecoded_; }
  std::uint64_t framesDecodedAgain() const { return framesDecodedAgain_; }
  // Why the reader failed; absent unless its status is failed.
  std::optional<VideoReaderFailureCause> failureCause() const;
  // Stops the reader thread; later samples are absent.
  void cancelReading();

 private:
  struct Slot {
    video::FramePtr frame;
    double time = 0;
    bool hasImage = false;
  };
  void run();
  void decodeLoop();
  bool pushSample(double time, bool withImage);  // false when cancelled
  bool receiveFrames();  // false when cancelled or failed
  // Whether the consumer may show a frame anywhere in [from, to] (always without ranges).
  bool needsTimesBetween(double from, double to) const;
  // For a decoded frame at `time` past lost data: "fail" when the consumer needs the lost stretch, "drop" for a
  // frame that still depends on it, "keep" otherwise.
  enum class LostVerdict { keep, drop, fail };
  LostVerdict judgeAgainstLostData(double time);
  // Whether `time` lies at or past the end of the duration the file declares (false when it declares none).
  bool reachesDeclaredEnd(double time);
  // The first lost stretch the consumer would show (the whole of it, to its end or the end of the file).
  const video::LostStretch* neededLoss();
  // The ranges the verdicts judge: the last one runs on to the source's true end while data follows a break.
  const std::vector<TimeRange>& judgedRanges();
  void fail(const std::string& text, VideoReaderFailureCause cause);
  // Whether the decoder has had its say on every packet that could spoil what the consumer needs up to the loss (a
  // frame past it judged, or the data's end drained). Only then does a loss the file itself proves read the same on
  // any number of threads.
  enum class DecoderHeard { partly, fully };
  void failOnLostData(const video::LostStretch& lost, DecoderHeard heard = DecoderHeard::partly);
  void noteFrameDecoded();
  void readAgainOnOneThread();
  void finish(VideoReaderStatus status);
  // Seeking over what the consumer skips; reader thread only.
  void prepareSeeking();
  bool seek(bool toStart = false);           // false when the reader failed
  void seekTo(double cover);
  void seekEarlier();                        // the last seek landed too late: try again further back
  bool admitsSample(double time, bool withImage);  // false for a sample to leave out after a seek
  // After delivering an image at `time`; false when the reading ends (failed).
  bool seekPastGapAfter(double time);
  bool failOnReadAhead();  // false when the reading ends
  void notePacketRead(const AVPacket& packet);
  double seekWorthyGap() const;

  std::string path_;
  int streamIndex_;
  int decoderThreads_;
  video::InputFormatPtr input_;
  video::CodecContextPtr decoder_;
  video::FramePtr decoded_;
  std::optional<video::StreamDamageTracker> damage_;
  std::optional<video::TrackedDecoder> tracked_;  // every packet and frame passes here; after what it refers to
  std::optional<video::LostStretch> failing_;  // the stretch judgeAgainstLostData last failed a frame on
  double lastTime_ = 0;
  double lastPacketTime_ = 0;  // of the stream's packet read last: what a read that fails is dated by
  double frameStep_ = 1.0 / 30;

  std::vector<TimeRange> ranges_;
  std::size_t rangeIndex_ = 0;    // the first range whose end no delivered image has passed
  bool lastRangeOpen_ = false;    // the last range runs on past its end into data the demuxer cannot reach
  std::vector<TimeRange> openRanges_;  // the ranges as judged while the last one runs on
  double streamStart_ = 0;        // seconds of the stream's first sample
  double origin_ = 0;             // where the timeline starts on the packets' clock (video::timelineOrigin)
  double keyframeGap_ = 0;        // usual distance between keyframes, seconds; 0 while unknown
  bool seekingUsable_ = true;     // false once the demuxer refused a seek
  bool seekDue_ = false;
  double seekCover_ = 0;          // a seek must land on a frame at or before this time
  double seekBackoff_ = 0;        // without an index: how far before seekCover_ the attempt aims
  std::optional<std::int64_t> seekBefore_;   // with an index: aim before this keyframe (where the last try landed)
  std::optional<std::int64_t> seekLanding_;  // the index timestamp of the keyframe the last seek went to
  bool seekRetrying_ = false;     // an earlier attempt for the same range moved the demuxer
  bool seekToStartDue_ = false;   // the seek due goes to the stream's first packet
  // A seek landed on a recovery point that proves nothing (decoder_ledger.h): every reading starts at the start.
  bool seekLandsUnprovable_ = false;
  int firstKeyframeEntry_ = -1;   // index entry of the stream's first keyframe
  bool seekFromStart_ = false;    // the current attempt went to the very start, so any frame will do
  bool settling_ = false;         // a seek was made and no frame has shown yet where it landed
  std::optional<double> delivered_;  // the latest image time delivered before a seek: later samples must pass it
  std::optional<double> pushed_;     // the latest sample time handed to the consumer
  bool readAgainDue_ = false;        // damage showed on frame threads: read again on one
  bool readingAgain_ = false;
  // Where the reading again must start at the latest: the earliest loss not yet settled, or the sample after the
  // last handed on, whichever is earlier; absent: from the start.
  std::optional<double> readAgainCover_;
  int framesSinceHandedOn_ = 0;      // decoded since a sample was last handed on, or progress was last told

  // Polled by FFmpeg during reads, so that a cancel stops a read that blocks or runs long.
  std::atomic<bool> stopping_{false};
  std::atomic<bool> decodedAnyFrame_{false};
  std::atomic<std::uint64_t> framesDecoded_{0};
  std::atomic<std::uint64_t> framesDecodedAgain_{0};
  std::uint64_t progressMarks_ = 0;  // under mutex_: one per few frames decoded with nothing handed on
  std::uint64_t progressMarksSeen_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slot> ring_;
  std::size_t head_ = 0;   // oldest filled slot
  std::size_t count_ = 0;  // filled slots
  bool ended_ = false;
  bool cancelled_ = false;
  VideoReaderStatus status_ = VideoReaderStatus::unknown;
  std::optional<std::string> error_;
  std::optional<VideoReaderFailureCause> cause_;
  std::thread thread_;

  // Consumer side, touched only by the consuming thread.
  video::FramePtr last_;  // the frame of the last sample returned
  bool lastHasImage_ = false;
  video::FramePtr held_;
  bool heldValid_ = false;
  bool heldConverted_ = false;
  void convertHeldFrame(const AVFrame& frame);
  std::vector<video::ScaleContextPtr> scalers_;  // one per band of rows (a single one when not split)
  std::vector<std::uint8_t> bgra_;  // the held image as BGRA
  int bgraWidth_ = 0, bgraHeight_ = 0, bgraStride_ = 0;
};

}  // namespace tarnwick
