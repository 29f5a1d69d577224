#include "platform/video/tracked_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "tests/helpers/scratch_folder.h"
#include "tests/helpers/video_fixtures.h"

namespace tarnwick::video {
namespace {

// Orders in which a consumer may drive the decoder, each step a letter:
//   r  read up to the next packet of the stream        s  send it
//   x  send with no packet read since the last send, which stops the process (checked in a child)
//   f  take the frames the decoder has                 l  the decoder logs an error for what it decodes
//   ?  ask which loss the frames from 0 on show
//   k  seek back to the start, asking the same while what lay before the seek is still known
// Each answer is where the loss starts, in frames, or none. A line the decoder logged counts from the moment it is
// logged, whatever the consumer calls next.
TEST(DamageEventOrder, NoOrderOfCallsLosesWhatTheDecoderSaid) {
  fixtures::ScratchFolder scratch{"tarnwick-damage-event-order-"};
  const std::filesystem::path path = scratch / "clip.mp4";
  fixtures::writeVideoFixture(path, {.frameTimes = fixtures::regularFrameTimes(10, 30)});
  struct Case {
    const char* name;
    std::string steps;
    std::vector<std::optional<int>> answers;
  };
  const std::vector<Case> cases{
      {"nothing logged", "rsrsf?", {std::nullopt}},
      {"a line logged while the keyframe decodes, asked at once", "rsl?", {0}},
      {"a line logged after its frame came out, asked at once", "rsfl?", {0}},
      {"a line logged for the second packet", "rsrsl?", {1}},
      {"a send with nothing read stops and notes nothing", "xrsl?", {0}},
      {"a packet is sent once", "rsxrsl?", {1}},
      {"a line pending at a seek is judged before the reading before it is forgotten", "rsrsl k?",
       {1, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputFormatPtr format = openInputFile(path.string());
    AVStream& stream = *format->streams[0];
    StreamDamageTracker damage(format, stream, path.string());
    CodecContextPtr decoder = openDecoder(stream, 1);
    TrackedDecoder tracked(damage, *decoder, *format, stream.index);
    FramePtr frame = makeFrame();
    const double frameSeconds = 1.0 / 30;
    auto answer = [&] {
      const TimeSpan span{0, 10 * frameSeconds};
      const LostStretch* lost = damage.lossShown({.spans = {&span, 1}, .oneFrame = true});
      return lost ? std::optional(static_cast<int>(std::lround(lost->start / frameSeconds))) : std::nullopt;
    };
    std::vector<std::optional<int>> answers;
    for (const char step : c.steps) {
      switch (step) {
        case 'r':
          for (int read = tracked.read(); read >= 0 && !tracked.packetOfStream(); read = tracked.read()) {
          }
          break;
        case 's': ASSERT_EQ(tracked.send(), 0); break;
        case 'x': EXPECT_DEATH(tracked.send(), "a packet is sent once, after it is read"); break;
        case 'f':
          while (tracked.receive(*frame) == 0) av_frame_unref(frame.get());
          break;
        case 'l': av_log(decoder.get(), AV_LOG_ERROR, "corrupted macroblock\n"); break;
        case '?': answers.push_back(answer()); break;
        case 'k': {
          const int code = tracked.seek(stream.start_time == AV_NOPTS_VALUE ? 0 : stream.start_time,
                                        AVSEEK_FLAG_BACKWARD, {0, true, false}, [&] {
                                          answers.push_back(answer());
                                          return true;
                                        });
          ASSERT_GE(code, 0);
          break;
        }
        default: break;
      }
    }
    EXPECT_EQ(answers, c.answers);
  }
}

}  // namespace
}  // namespace tarnwick::video
