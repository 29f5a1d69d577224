#include "platform/video/picture_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnwick::video {
namespace {

// Pictures of a pyramid of `bframes` B-frames (x265's default shape for 4, x264's for 3) in decoding order: each
// group's P-frame, then its B-frames halving the interval. Frame i is shown at tick 1000 i and counted `countStep` i
// from the last restart (modulo `range`); frames in `lost` are not read; the last picture read is `lastRead` in
// decoding order (all when absent).
std::vector<PictureRead> pyramid(int frames, int bframes, std::vector<int> lost = {}, int countStep = 1,
                                 std::uint32_t range = 256, std::optional<std::size_t> lastRead = std::nullopt) {
  std::vector<int> order{0};
  const std::function<void(int, int)> split = [&](int low, int high) {
    if (high - low < 2) return;
    const int middle = (low + high) / 2;
    order.push_back(middle);
    split(low, middle);
    split(middle, high);
  };
  for (int p = bframes + 1; p < frames; p += bframes + 1) {
    order.push_back(p);
    split(p - bframes - 1, p);
  }
  std::vector<PictureRead> read;
  for (std::size_t i = 0; i < order.size() && (!lastRead || i <= *lastRead); ++i) {
    const int frame = order[i];
    if (std::ranges::find(lost, frame) != lost.end()) continue;
    const auto count = static_cast<std::uint32_t>(frame * countStep) % range;
    read.push_back({std::int64_t{frame} * 1000, PictureFacts::OrderCount{count, range, frame == 0}});
  }
  return read;
}

TEST(PictureOrder, TheFirstCountSkippedIsTheFirstPictureMissing) {
  struct Case {
    std::string name;
    std::vector<PictureRead> read;
    int declaredDepth = 0;
    // Absent: the counts cannot tell. Present: the shown time after which the first missing picture lies, or -1 for
    // none missing.
    std::optional<std::int64_t> missingAfter;
  };
  std::vector<Case> cases;
  cases.push_back({"every picture of whole groups, x265's pyramid of four", pyramid(61, 4), 2, -1});
  cases.push_back({"x264's pyramid of three, counted two a frame", pyramid(61, 3, {}, 2), 2, -1});
  // Decoding order of the group from 50: 55 52 51 53 54; the data ends after 52.
  cases.push_back({"the end takes two B-frames shown before one read", pyramid(56, 4, {51, 53, 54}), 2, 50000});
  cases.push_back({"the end takes the last B-frame only", pyramid(56, 4, {54}), 2, 53000});
  cases.push_back({"a long run of counts wraps round", pyramid(301, 4, {296, 298, 299}, 1, 64), 2, 295000});
  // The end took every B-frame of the last group: the counts run 45..50 then 55.
  cases.push_back({"a P-frame read, its B-frames not", pyramid(56, 4, {51, 52, 53, 54}), 2, 50000});
  {
    // Declared depth too small: the counts show the pyramid's.
    cases.push_back({"depth learnt from the counts", pyramid(56, 4, {51, 53, 54}), 0, 50000});
  }
  {
    std::vector<PictureRead> read = pyramid(56, 4, {51, 53, 54});
    read[read.size() - 2].order.reset();
    cases.push_back({"a picture of the last groups without a count", read, 2, std::nullopt});
  }
  {
    // A count skipped among pictures the end cannot have taken: not counted frame by frame.
    cases.push_back({"a count skipped far back", pyramid(56, 4, {20}), 2, std::nullopt});
  }
  {
    // A reading that started mid-stream: pictures decoded before it leave counts missing at its start.
    std::vector<PictureRead> read = pyramid(56, 4, {51, 53, 54});
    read.erase(read.begin(), read.begin() + 7);
    cases.push_back({"read from mid-stream", read, 2, 50000});
  }
  {
    // The counting restarts at an IDR picture read last but three: only its own pictures count.
    std::vector<PictureRead> read = pyramid(31, 4);
    for (const int frame : {0, 5, 2}) {
      const auto count = static_cast<std::uint32_t>(frame);
      read.push_back({(31 + frame) * 1000, PictureFacts::OrderCount{count, 256, frame == 0}});
    }
    cases.push_back({"a restart read last but two", read, 2, 31000});
  }
  {
    // An IDR picture that may be followed by leading pictures (HEVC RADL), read last: the end may have taken them,
    // and no count shows how many there were.
    std::vector<PictureRead> read = pyramid(31, 4);
    read.push_back({31000, PictureFacts::OrderCount{0, 256, true, true}});
    cases.push_back({"an IDR picture read last, its leading pictures not", read, 2, std::nullopt});
    read.push_back({30000, PictureFacts::OrderCount{255, 256}});
    cases.push_back({"one leading picture read, none shown after the IDR picture", read, 2, std::nullopt});
    read.push_back({33000, PictureFacts::OrderCount{2, 256}});
    cases.push_back({"a picture shown after the IDR picture read after its leading ones", read, 2, 31000});
    read.insert(read.end() - 2, {29000, PictureFacts::OrderCount{254, 256}});
    read.push_back({32000, PictureFacts::OrderCount{1, 256}});
    cases.push_back({"every leading picture read, and the pictures after", read, 2, -1});
  }
  {
    // x264's pyramid of three from an IDR picture, counted two a frame, its frame 1 dropped as a packet by the
    // stream itself: the frames read after that frame's place show it was skipped before the end.
    std::vector<PictureRead> read = pyramid(61, 3, {}, 2);
    for (const int frame : {0, 4, 2, 3, 8, 6, 5, 7}) {
      read.push_back({(61 + frame) * 1000, PictureFacts::OrderCount{static_cast<std::uint32_t>(2 * frame), 256,
                                                                    frame == 0}});
    }
    cases.push_back({"a count the stream skipped, few pictures after the IDR picture", read, 2, std::nullopt});
    // Two B-frames without a pyramid, one dropped by the stream (20) and the last two taken by the end: the skip
    // the stream made says nothing of the end's.
    cases.push_back({"a count the stream skipped, then the end's", pyramid(31, 2, {20, 28, 29}, 2), 1, 27000});
  }
  {
    // A reading that starts at the last IDR picture sees it and the P-frame read next, counted four frames apart.
    const std::vector<PictureRead> read{{0, PictureFacts::OrderCount{0, 256, true}},
                                        {4000, PictureFacts::OrderCount{8, 256}}};
    cases.push_back({"two counts after a seek", read, 2, std::nullopt});
    std::vector<PictureRead> more = read;
    more.push_back({2000, PictureFacts::OrderCount{4, 256}});
    cases.push_back({"three counts after a seek", more, 2, std::nullopt});
    std::vector<PictureRead> whole = pyramid(61, 3, {}, 2);
    whole.insert(whole.end(), read.begin(), read.end());
    for (PictureRead& picture : std::span(whole).last(2)) picture.pts += 61000;
    cases.push_back({"the same, the stream's other groups read before", whole, 2, 61000});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OrderVerdict verdict = firstPictureMissing(c.read, c.declaredDepth);
    ASSERT_EQ(verdict.tells(), c.missingAfter.has_value());
    if (!verdict.tells()) continue;
    if (*c.missingAfter < 0) {
      EXPECT_TRUE(verdict.isWhole());
      continue;
    }
    ASSERT_TRUE(verdict.isMissing());
    EXPECT_EQ(verdict.shownAfter, *c.missingAfter);
    EXPECT_GT(verdict.shownBefore, verdict.shownAfter);
  }
}

}  // namespace
}  // namespace tarnwick::video
