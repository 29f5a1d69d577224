/*
 * These tests pin down the pure helpers around video encoding (bit rate, codec text, failure
 * sorting, source duration) and the two polling waits on a writer. The waits run against a
 * FakeWriter whose flags decide which way out a wait takes, and whose counters show whether it was
 * finished or cancelled on the way. Failures are caught by failureOf and then judged by kind,
 * detail or full sentence. Limits and deadlines are set far apart, or both already used up, so
 * that just one rule can explain each result.
 */
#include "TarnwickCore/video/video_encoder_helpers.h"

#include "platform/util/cancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stop_token>

using namespace tarnwick;
using namespace std::chrono_literals;

namespace {

// A writer whose readiness and status the test sets; counts what the waits ask of it.
class FakeWriter : public VideoWriterControl {
 public:
  bool isReadyForMoreMediaData() const override { return ready; }
  VideoWriterStatus status() const override { return currentStatus; }
  std::optional<std::string> errorText() const override { return error; }
  // Unless completesOnFinish is set, the status stays at writing after this call, which is how a
  // test plays a writer that never finishes.
  void finishWriting() override {
    ++finishCalls;
    if (completesOnFinish) currentStatus = VideoWriterStatus::completed;
  }
  void cancelWriting() override {
    ++cancelCalls;
    currentStatus = VideoWriterStatus::cancelled;
  }

  std::atomic<bool> ready{false};
  std::atomic<VideoWriterStatus> currentStatus{VideoWriterStatus::writing};
  std::optional<std::string> error;
  bool completesOnFinish = false;
  int finishCalls = 0;
  int cancelCalls = 0;
};

// Runs the call and hands back the VideoStylerFailure it throws; an exception of another type
// passes through to the test. When nothing is thrown it records a failure but must still return
// something, so it returns sourceMissing, a kind its callers here don't expect.
template <class Call>
VideoStylerFailure failureOf(Call&& call) {
  try {
    call();
  } catch (const VideoStylerFailure& failure) {
    return failure;
  }
  ADD_FAILURE() << "no failure";
  return VideoStylerFailure(VideoStylerFailure::Kind::sourceMissing, "none");
}

// An hour ahead, so the overall deadline cannot end a wait before the limit, the writer's status
// or a cancellation does.
BootClock::time_point farAway() { return BootClock::now() + 1h; }

}  // namespace

TEST(VideoEncoderHelpers, BitRatesOfThePartsExamples) {
  struct Case {
    std::int64_t rate;
    double width, height;
    std::int64_t bits;
  };
  // The first and last rates equal width x height x rate x 0.12: 1080 x 1080 x 30 x 0.12 =
  // 4,199,040. The small video would get 276,480 and is raised to 1,500,000; the 8K one would get
  // about 239 million and is held at 40,000,000.
  for (const Case& c : {Case{30, 1080, 1080, 4'199'040}, Case{30, 320, 240, 1'500'000},
                        Case{60, 7680, 4320, 40'000'000}, Case{30, 1080, 1920, 7'464'960}}) {
    EXPECT_EQ(videoBitRate(c.rate, c.width, c.height), c.bits) << c.width << "x" << c.height << "@" << c.rate;
  }
}

TEST(VideoEncoderHelpers, FourCharacterCodes) {
  // The highest byte comes first: 0x61 is 'a', 0x76 'v', 0x63 'c', 0x31 '1'. A zero byte turns
  // into a question mark in its own place, so the text stays four characters long.
  EXPECT_EQ(fourCCString(0x61766331), "avc1");
  EXPECT_EQ(fourCCString(0x68766331), "hvc1");
  EXPECT_EQ(fourCCString(0), "????");
  EXPECT_EQ(fourCCString(0x61007631), "a?v1");
}

TEST(VideoEncoderHelpers, ReaderFailuresAreClassifiedByTheirWords) {
  struct Case {
    std::string message;
    std::optional<std::string> codec;
    VideoStylerFailure::Kind kind;
    std::string detail;
  };
  // Matching ignores case. An unsupported codec is reported by the tag passed in, or "unknown"
  // without one, even when the message names a codec itself; other failures keep the whole message
  // as detail.
  const Case cases[] = {
      {"The decoder CANNOT DECODE this stream", "hvc1", VideoStylerFailure::Kind::unsupportedCodec, "hvc1"},
      {"Disk is on fire", std::nullopt, VideoStylerFailure::Kind::readerStartFailed, "Disk is on fire"},
      {"Unsupported thing", std::nullopt, VideoStylerFailure::Kind::unsupportedCodec, "unknown"},
      {"Unsupported codec prores.", "apcn", VideoStylerFailure::Kind::unsupportedCodec, "apcn"},
  };
  for (const Case& c : cases) {
    const VideoStylerFailure failure = classifyReaderFailure(c.message, c.codec);
    EXPECT_EQ(failure.kind(), c.kind) << c.message;
    EXPECT_EQ(failure.detail(), c.detail) << c.message;
  }
}

TEST(VideoEncoderHelpers, SourceDurationFallsBackToTheTrack) {
  EXPECT_DOUBLE_EQ(resolveSourceDuration(3.5, 4.2, "/tmp/a.mp4"), 3.5);
  EXPECT_DOUBLE_EQ(resolveSourceDuration(std::nullopt, 4.2, "/tmp/a.mp4"), 4.2);
  // Infinity and, below, zero count as no duration, so the track's value is used next; with
  // neither usable the call throws.
  EXPECT_DOUBLE_EQ(resolveSourceDuration(std::numeric_limits<double>::infinity(), 4.2, "/tmp/a.mp4"), 4.2);
  const auto failure = failureOf([] { resolveSourceDuration(0.0, std::nullopt, "/tmp/a.mp4"); });
  EXPECT_EQ(failure.kind(), VideoStylerFailure::Kind::invalidDuration);
  EXPECT_STREQ(failure.what(), "Could not determine a finite video duration for /tmp/a.mp4.");
}

TEST(VideoEncoderHelpers, ReadyWriterReturnsAtOnceEvenPastTheDeadline) {
  FakeWriter writer;
  writer.ready = true;
  // Both the limit and the deadline are used up before the call, so returning normally proves that
  // readiness is looked at before either.
  EXPECT_NO_THROW(waitForEncoderReadiness(writer, 0s, BootClock::now() - 1s));
  EXPECT_EQ(writer.cancelCalls, 0);
}

TEST(VideoEncoderHelpers, NeverReadyWriterTimesOutAndIsCancelled) {
  FakeWriter writer;
  const auto failure = failureOf([&] { waitForEncoderReadiness(writer, 30ms, farAway()); });
  EXPECT_EQ(failure.kind(), VideoStylerFailure::Kind::writerTimedOut);
  EXPECT_STREQ(failure.what(), "Styled MP4 writer timed out while waiting for the encoder to accept a video frame.");
  EXPECT_EQ(writer.cancelCalls, 1);
}

TEST(VideoEncoderHelpers, TheDeadlineBeatsTheLimitInTheSamePoll) {
  FakeWriter writer;
  // Limit and deadline have both run out at the first poll, and renderTimedOut shows which is
  // checked first. This wait leaves the writer uncancelled on a passed deadline, whereas the
  // finish wait cancels it.
  const auto failure = failureOf([&] { waitForEncoderReadiness(writer, 0s, BootClock::now()); });
  EXPECT_EQ(failure.kind(), VideoStylerFailure::Kind::renderTimedOut);
  EXPECT_EQ(failure.detail(), "waiting for the encoder to accept a video frame");
  EXPECT_EQ(writer.cancelCalls, 0);
}

TEST(VideoEncoderHelpers, FailedWriterIsReportedWithItsTextOrTheFixedSentence) {
  FakeWriter writer;
  writer.currentStatus = VideoWriterStatus::failed;
  // With a limit of zero a timeout would be due at once, so writerFailed shows that the status is
  // checked ahead of the limit.
  auto failure = failureOf([&] { waitForEncoderReadiness(writer, 0s, farAway()); });
  EXPECT_EQ(failure.kind(), VideoStylerFailure::Kind::writerFailed);
  EXPECT_EQ(failure.detail(), "Writer stopped before accepting more video frames.");
  EXPECT_EQ(writer.cancelCalls, 0);
  writer.error = "Disk full.";
  failure = failureOf([&] { waitForEncoderReadiness(writer, 0s, farAway()); });
  EXPECT_EQ(failure.detail(), "Disk full.");
}

TEST(VideoEncoderHelpers, ReadinessWaitHonoursCancellation) {
  FakeWriter writer;
  std::stop_source stop;
  stop.request_stop();
  // The wait takes no token argument; it sees the one installed for this scope. The stop is
  // requested beforehand, so the hour-long limit is not waited out.
  ScopedStopToken token(stop.get_token());
  EXPECT_THROW(waitForEncoderReadiness(writer, 1h, farAway()), CancellationError);
  EXPECT_EQ(writer.cancelCalls, 0);
}

TEST(VideoEncoderHelpers, FinishWaitReturnsOnceTheWriterLeavesWriting) {
  FakeWriter writer;
  writer.completesOnFinish = true;
  EXPECT_NO_THROW(waitForWriterFinish(writer, 1s, farAway()));
  EXPECT_EQ(writer.finishCalls, 1);
  EXPECT_EQ(writer.cancelCalls, 0);

  FakeWriter failed;
  failed.currentStatus = VideoWriterStatus::failed;
  EXPECT_NO_THROW(waitForWriterFinish(failed, 1s, farAway()));  // the caller judges the status
}

TEST(VideoEncoderHelpers, FinishWaitCancelsTheWriterOnEveryErrorWayOut) {
  FakeWriter slow;
  // finishWriting leaves this writer at writing, so the 30 ms limit is what ends the wait.
  auto failure = failureOf([&] { waitForWriterFinish(slow, 30ms, farAway()); });
  EXPECT_EQ(failure.kind(), VideoStylerFailure::Kind::writerTimedOut);
  EXPECT_STREQ(failure.what(), "Styled MP4 writer timed out while finalizing the encoded video file.");
  EXPECT_EQ(slow.cancelCalls, 1);

  FakeWriter late;
  failure = failureOf([&] { waitForWriterFinish(late, 0s, BootClock::now()); });
  EXPECT_EQ(failure.kind(), VideoStylerFailure::Kind::renderTimedOut);
  EXPECT_EQ(failure.detail(), "finalizing the encoded video file");
  EXPECT_EQ(late.cancelCalls, 1);

  FakeWriter cancelled;
  std::stop_source stop;
  stop.request_stop();
  // Installed only now because a stopped token in scope would turn the two waits above into
  // CancellationError, which failureOf does not catch.
  ScopedStopToken token(stop.get_token());
  EXPECT_THROW(waitForWriterFinish(cancelled, 1h, farAway()), CancellationError);
  EXPECT_EQ(cancelled.cancelCalls, 1);
}
