#include "platform/image/pixel_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>

#include "helpers/polling.h"
#include "platform/image/image.h"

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

TEST(PixelBuffer, TheHeapIsOfferedBackAfterTheWait) {
  auto asked = std::make_shared<std::promise<void>>();
  std::future<void> answered = asked->get_future();
  image::trimHeapWhenUnused([asked] {
    asked->set_value();
    return true;
  });
  EXPECT_EQ(answered.wait_for(std::chrono::seconds(60)), std::future_status::ready);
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
