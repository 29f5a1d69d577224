/*
 * Checks how a video failure turns its kind and payload into a stable code and a readable
 * sentence. One table compares code, errorDescription and what() for chosen kinds, and a loop over
 * the enum's values then checks that the codes differ from one another.
 */
#include "TarnwickCore/video/video_edit_model.h"

#include <gtest/gtest.h>

#include <set>

using namespace tarnwick;
using Kind = VideoStyler::Failure::Kind;

TEST(VideoFailure, MessagesAreSentencePlusPayload) {
  struct Case {
    Kind kind;
    const char* payload;
    const char* code;
    const char* message;
  };
  // The payload's place depends on the kind: a path goes before the closing full stop, a reader or
  // plan message follows as its own sentence, and a pixel buffer failure leaves it out, so "pool
  // exhausted" and an empty payload read the same.
  const Case cases[] = {
      {Kind::outputBusy, "/tmp/out.mp4", "video_output_busy",
       "A styled video render is already writing to /tmp/out.mp4."},
      {Kind::readerStartFailed, "The file is damaged.", "video_reader_start_failed",
       "Could not start reading the source video. The file is damaged."},
      {Kind::pixelBufferAllocationFailed, "pool exhausted", "pixel_buffer_allocation_failed",
       "Could not allocate an output pixel buffer."},
      {Kind::pixelBufferAllocationFailed, "", "pixel_buffer_allocation_failed",
       "Could not allocate an output pixel buffer."},
      {Kind::invalidEditPlan, "trim_end must be greater than trim_start.", "invalid_video_edit_plan",
       "Video edit plan is invalid. trim_end must be greater than trim_start."},
      {Kind::renderTimedOut, "encoding video frames", "video_render_timeout",
       "Styled video render exceeded its overall deadline while encoding video frames."},
      {Kind::unsupportedCodec, "unknown", "unsupported_codec",
       "The source video codec is not supported by AVFoundation in this headless export path: unknown."},
  };
  for (const auto& c : cases) {
    const VideoStyler::Failure failure(c.kind, c.payload);
    EXPECT_EQ(failure.code(), c.code);
    EXPECT_EQ(failure.errorDescription(), c.message);
    EXPECT_STREQ(failure.what(), c.message);
  }
}

TEST(VideoFailure, SeventeenDistinctCodes) {
  std::set<std::string> codes;
  // Walks the enum by number, which needs values without gaps from zero and
  // pixelBufferAllocationFailed as the last one. The set merges equal codes, so two kinds sharing
  // one would bring the size below 17.
  for (int k = 0; k <= static_cast<int>(Kind::pixelBufferAllocationFailed); ++k) {
    codes.insert(VideoStyler::Failure::codeFor(static_cast<Kind>(k)));
  }
  EXPECT_EQ(codes.size(), 17u);
  EXPECT_EQ(codes.count("unexpected_error"), 0u);
}
