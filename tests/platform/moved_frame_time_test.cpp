// A frame whose time the file moved one frame later, onto the next frame's (an MP4's composition offset, or a
// Matroska block's timestamp, raised by one frame): its own slot is left empty and the next holds two frames, which
// decode without a word. The reader and the sampler, on 1, 2 and 8 decoder threads, fail what shows the empty slot,
// naming it, and answer what ends before it exactly as the intact original.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/helpers/damage_corpus.h"
#include "tests/helpers/reader_runs.h"
#include "tests/helpers/scratch_folder.h"
#include "tests/helpers/video_probe.h"
#include "tests/helpers/video_remux.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

constexpr std::array kThreadCounts{1, 2, 8};
constexpr double kFrameStep = 1 / 30.0;
// The frame moved: a B-frame right after the keyframe at 3 s, which nothing refers to.
constexpr double kMoved = 91 * kFrameStep;

// An MP4 of one track: the composition offset of the sample raised by one frame's duration.
void raiseOffset(std::string& bytes, std::size_t sample, const fixtures::VideoPacket&, const fixtures::VideoPacket&) {
  fixtures::raiseCompositionOffset(bytes, sample);
}

// A Matroska block's timestamp (after its one-byte track number) set to the next frame's.
void moveBlockTimestamp(std::string& bytes, std::size_t, const fixtures::VideoPacket& moved,
                        const fixtures::VideoPacket& next) {
  ASSERT_EQ(bytes[static_cast<std::size_t>(moved.position)], '\x81') << "the block's track number is not one byte";
  const auto at = static_cast<std::size_t>(moved.position) + 1;
  const int relative = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[at]) << 8 |
                                                 static_cast<std::uint8_t>(bytes[at + 1]));
  const int later = relative + static_cast<int>(std::lround((next.shown - moved.shown) * 1000));
  bytes[at] = static_cast<char>(later >> 8);
  bytes[at + 1] = static_cast<char>(later & 0xff);
}

struct Shape {
  const char* name;
  const char* extension;
  void (*moveLater)(std::string& bytes, std::size_t sample, const fixtures::VideoPacket& moved,
                    const fixtures::VideoPacket& next);
};

// One call: a reading of a range (all of it when absent), or a sample.
struct Call {
  const char* name;
  std::optional<video::TimeSpan> range;
  std::optional<double> sampleAt{};
  double tolerance = 0;
  bool fails = true;  // it shows the empty slot; otherwise it answers as the original
};

// What the call shows: a reading of a range ends at its end (the reader hands on the frame after it, too).
fixtures::ReaderAnswer run(const Call& call, const fs::path& path, int threads) {
  if (call.sampleAt) return fixtures::sampleFrames(path, {*call.sampleAt}, call.tolerance, threads);
  fixtures::ReaderAnswer answer = fixtures::readFrames(path, call.range, threads);
  if (call.range) std::erase_if(answer.frames, [&](const auto& frame) { return frame.time > call.range->end; });
  return answer;
}

// The first frame of the original, by presentation time, that a one-thread decode of the copy does not give alike.
double firstLostFrame(const fs::path& original, const fs::path& copy) {
  const fixtures::JudgedDecode whole = fixtures::decodeEveryFrame(original), damaged = fixtures::decodeEveryFrame(copy);
  std::vector<fixtures::JudgedFrame> frames = whole.frames;
  std::ranges::sort(frames, {}, &fixtures::JudgedFrame::pts);
  for (const fixtures::JudgedFrame& frame : frames) {
    if (std::ranges::find(damaged.frames, frame) == damaged.frames.end()) {
      return static_cast<double>(frame.pts) * whole.secondsPerTick;
    }
  }
  return -1;
}

TEST(MovedFrameTime, TheSlotItLeavesEmptyIsALossThere) {
  fixtures::ScratchFolder folder("tarnwick-moved-frame-time-");
  const fs::path encoded = folder.path() / "encoded.mp4";
  fixtures::writeBFrameRecording(encoded);
  const Shape shapes[] = {
      {"MP4", ".mp4", raiseOffset},
      {"Matroska", ".mkv", moveBlockTimestamp},
  };
  const Call calls[] = {
      {"the whole file", std::nullopt},
      {"a trim that ends in the empty slot", video::TimeSpan{2.5, 3.05}},
      {"a trim that ends before the empty slot", video::TimeSpan{2.5, 3.0}, std::nullopt, 0, false},
      {"a trim from the keyframe before it", video::TimeSpan{3.01, 3.05}},
      {"a sample at the empty slot", std::nullopt, kMoved, 0.01},
      // The window's first frame, before the slot, as on the original.
      {"a sample near it, in inspect_video's window", std::nullopt, 3.03, 0.12, false},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const fs::path original = folder.path() / (std::string("original") + shape.extension);
    const fs::path copy = folder.path() / (std::string("moved") + shape.extension);
    if (std::string(shape.extension) == ".mp4") {
      fs::copy_file(encoded, original);
    } else {
      fixtures::remuxVideoFixture(encoded, original);
    }
    const std::vector<fixtures::VideoPacket> packets = fixtures::videoPackets(original);
    const std::vector<fixtures::SampleFacts> facts = fixtures::h264SampleFacts(original);
    ASSERT_EQ(facts.size(), packets.size());
    const auto moved = std::ranges::find_if(packets, [](const auto& p) { return std::abs(p.shown - kMoved) < 0.002; });
    const auto next = std::ranges::find_if(
        packets, [](const auto& p) { return std::abs(p.shown - (kMoved + kFrameStep)) < 0.002; });
    ASSERT_NE(moved, packets.end());
    ASSERT_NE(next, packets.end());
    const auto sample = static_cast<std::size_t>(moved - packets.begin());
    ASSERT_FALSE(facts[sample].referenced) << "the moved frame is a reference";
    std::string bytes = fixtures::readFile(original);
    shape.moveLater(bytes, sample, *moved, *next);
    fixtures::writeFile(copy, bytes);
    // A one-thread decode of the copy lacks the frame of the empty slot.
    ASSERT_NEAR(firstLostFrame(original, copy), kMoved, 0.002);

    for (const Call& call : calls) {
      SCOPED_TRACE(call.name);
      const fixtures::ReaderAnswer intact = run(call, original, 1);
      ASSERT_FALSE(intact.error.has_value()) << *intact.error;
      for (const int threads : kThreadCounts) {
        SCOPED_TRACE(std::to_string(threads) + " decoder threads");
        const fixtures::ReaderAnswer answer = run(call, copy, threads);
        if (!call.fails) {
          EXPECT_FALSE(answer.error.has_value()) << *answer.error;
          EXPECT_EQ(answer.frames, intact.frames);
          continue;
        }
        if (!answer.error) {
          ADD_FAILURE() << "answered, with " << answer.frames.size() << " frames";
          continue;
        }
        EXPECT_NE(answer.error->find("is damaged at 3.03 s: the file holds no frame for it and two frames for the next "
                                     "time."),
                  std::string::npos)
            << *answer.error;
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick
