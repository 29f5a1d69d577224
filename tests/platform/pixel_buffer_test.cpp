#include "platform/image/pixel_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "helpers/polling.h"
#include "platform/image/image.h"
#include "platform/image/image_memory.h"
#include "platform/util/concurrency_gate.h"

using namespace tarnwick;

namespace {

bool allZero(const Image& image) {
  const std::uint8_t* data = image.data();
  const std::size_t size = static_cast<std::size_t>(image.stride()) * image.height();
  return std::all_of(data, data + size, [](std::uint8_t byte) { return byte == 0; });
}

struct Reuse {
  const char* name;
  int width, height;              // the image whose freed pixels are kept
  int nextWidth, nextHeight;      // the image made next, maybe in the same memory
};

// A buffer taken again must be as transparent as a fresh one, whatever the image before it left there.
TEST(PixelBuffer, AnImageMadeFromKeptMemoryIsTransparent) {
  const Reuse cases[] = {
      {"the same size", 1600, 1600, 1600, 1600},
      {"a little smaller", 1600, 1600, 1500, 1500},
      {"one row shorter", 1206, 2622, 1206, 2621},
      {"below the mapped size", 300, 200, 300, 200},
  };
  for (const Reuse& reuse : cases) {
    SCOPED_TRACE(reuse.name);
    image::releaseKeptPixels();
    {
      Image dirty(reuse.width, reuse.height);
      std::memset(dirty.data(), 0xA5, static_cast<std::size_t>(dirty.stride()) * dirty.height());
    }
    const Image next(reuse.nextWidth, reuse.nextHeight);
    EXPECT_TRUE(allZero(next));
  }
}

TEST(PixelBuffer, CloneCopiesThePixelsIntoMemoryOfItsOwn) {
  for (const auto& [width, height] : {std::pair{1600, 1600}, std::pair{40, 30}}) {
    Image original(width, height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < original.stride(); ++x) original.row(y)[x] = static_cast<std::uint8_t>(x * 7 + y);
    const Image copy = original.clone();
    ASSERT_EQ(copy.width(), width);
    ASSERT_EQ(copy.height(), height);
    ASSERT_NE(copy.data(), original.data());
    EXPECT_EQ(std::memcmp(copy.data(), original.data(), static_cast<std::size_t>(original.stride()) * height), 0);
  }
}

TEST(PixelBuffer, KeptMemoryGoesBackToTheSystemWhenUnused) {
  image::releaseKeptPixels();
  const std::uint64_t givenBackBefore = image::keptPixelBytesGivenBack();
  { const Image freed(1600, 1600); }
  // Kept, then given back: counted when it goes, so a slow check cannot miss it having been kept.
  EXPECT_TRUE(tarnwick::testing::eventually([] { return image::keptPixelBytes() == 0; }, std::chrono::seconds(60)));
  EXPECT_GE(image::keptPixelBytesGivenBack() - givenBackBefore, std::uint64_t{1600} * 1600 * 4);
}

using Clock = std::chrono::steady_clock;

// The heap trims asked for while it lives, recorded in place of being made. The reaper calls its own copy of the
// hook, so the record outlives this object.
class HeapTrims {
 public:
  HeapTrims() {
    image::replaceHeapTrimForTesting([record = record_] {
      const std::lock_guard lock(record->mutex);
      record->instants.push_back(Clock::now());
      record->changed.notify_all();
    });
  }
  ~HeapTrims() { image::replaceHeapTrimForTesting({}); }
  HeapTrims(const HeapTrims&) = delete;
  HeapTrims& operator=(const HeapTrims&) = delete;

  std::size_t count() const {
    const std::lock_guard lock(record_->mutex);
    return record_->instants.size();
  }

  // When the first trim came; nothing when none came within a minute.
  std::optional<Clock::time_point> first() const {
    std::unique_lock lock(record_->mutex);
    if (!record_->changed.wait_for(lock, std::chrono::seconds(60), [&] { return !record_->instants.empty(); }))
      return std::nullopt;
    return record_->instants.front();
  }

 private:
  struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Clock::time_point> instants;
  };
  std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

// Returns once whatever the reaper had due before the call has been decided: a buffer freed now goes back no
// earlier than that, and one freed after it went back is reaped on a later round.
void waitForTheReaperToPassNow() {
  for (int round = 0; round < 2; ++round) {
    const std::uint64_t givenBackBefore = image::keptPixelBytesGivenBack();
    { const Image freed(1600, 1600); }
    ASSERT_TRUE(tarnwick::testing::eventually(
        [&] { return image::keptPixelBytesGivenBack() > givenBackBefore; }, std::chrono::seconds(60)));
  }
}

// Stills in quick succession reuse the heap's free pages; only a pause as long as the wait gives them back.
TEST(PixelBuffer, TheHeapIsOfferedBackAfterTheWait) {
  const HeapTrims trims;
  ConcurrencyGate::Pass still = image::stillRenderGate().enter({});
  const Clock::time_point ended = Clock::now();
  still.release();  // the last still
  const std::optional<Clock::time_point> trimmed = trims.first();
  ASSERT_TRUE(trimmed.has_value()) << "the heap was never offered back";
  EXPECT_GE(*trimmed - ended, image::kKeepUnusedFor) << "offered back before the wait was over";
}

// The still that began during the wait needs those pages; its own end asks again.
TEST(PixelBuffer, NoHeapIsTrimmedWhenAStillBeginsDuringTheWait) {
  image::releaseKeptPixels();
  const HeapTrims trims;
  ConcurrencyGate& stills = image::stillRenderGate();
  ConcurrencyGate::Pass first = stills.enter({});
  const Clock::time_point firstEnded = Clock::now();
  first.release();
  ConcurrencyGate::Pass second = stills.enter({});
  if (Clock::now() - firstEnded >= image::kKeepUnusedFor) {
    GTEST_SKIP() << "the machine stalled: the second still began only after the wait";
  }
  waitForTheReaperToPassNow();
  EXPECT_EQ(trims.count(), 0u) << "trimmed while a still that began during the wait was running";
  const Clock::time_point secondEnded = Clock::now();
  second.release();
  const std::optional<Clock::time_point> trimmed = trims.first();
  ASSERT_TRUE(trimmed.has_value()) << "the heap was never offered back after the second still";
  EXPECT_GE(*trimmed - secondEnded, image::kKeepUnusedFor);
}

TEST(PixelBuffer, AMovedBufferKeepsItsBytesAndLeavesAnEmptyOne) {
  image::PixelBuffer first(std::size_t{3} << 20);
  first.data()[5] = 9;
  const std::uint8_t* where = first.data();
  image::PixelBuffer second(std::move(first));
  EXPECT_EQ(second.data(), where);
  EXPECT_EQ(second.data()[5], 9);
  EXPECT_EQ(second.size(), std::size_t{3} << 20);
  EXPECT_EQ(first.size(), 0u);  // NOLINT(bugprone-use-after-move): the moved-from state is what is tested
  EXPECT_EQ(first.data(), nullptr);
}

}  // namespace
