#include "TarnwickCore/render/artwork_memo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "platform/image/image_io.h"
#include "tests/helpers/scratch_folder.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

Image filled(int w, int h, std::uint8_t value) {
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = img.pixel(x, y);
      p[0] = p[1] = p[2] = value, p[3] = 255;
    }
  return img;
}

// Counts the decodes a directory provider makes.
class CountingProvider final : public AssetProviding {
 public:
  explicit CountingProvider(fs::path folder, bool tellsIdentity = true)
      : inner_(std::move(folder)), tellsIdentity_(tellsIdentity) {}
  std::optional<Image> image(std::string_view name) const override {
    ++decodes;
    return inner_.image(name);
  }
  std::optional<std::string> fileIdentity(std::string_view name) const override {
    return tellsIdentity_ ? inner_.fileIdentity(name) : std::nullopt;
  }
  mutable std::atomic<int> decodes{0};

 private:
  DirectoryAssetProvider inner_;
  bool tellsIdentity_;
};

TEST(ArtworkMemo, KeepsDecodedArtworkUntilItsFileChanges) {
  fixtures::ScratchFolder folder;
  writePNG(filled(40, 80, 10), folder / "frame_memo_a.png");
  CountingProvider assets(folder.path());

  const auto first = ArtworkMemo::image(assets, "frame_memo_a");
  const auto second = ArtworkMemo::image(assets, "frame_memo_a");
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(assets.decodes, 1);

  // Rewritten (a new file under the same name): read again, and the new pixels are what come back.
  writePNG(filled(40, 80, 200), folder / "frame_memo_a.png");
  const auto rewritten = ArtworkMemo::image(assets, "frame_memo_a");
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(assets.decodes, 2);
  EXPECT_EQ(rewritten->pixel(0, 0)[0], 200);

  // A JPEG added beside it changes what the name could resolve to: read again too.
  fixtures::writeFile(folder / "frame_memo_a.jpg", "not a picture");
  ASSERT_TRUE(ArtworkMemo::image(assets, "frame_memo_a"));
  EXPECT_EQ(assets.decodes, 3);

  fs::remove(folder / "frame_memo_a.png");
  fs::remove(folder / "frame_memo_a.jpg");
  EXPECT_FALSE(ArtworkMemo::image(assets, "frame_memo_a"));
  EXPECT_FALSE(ArtworkMemo::image(assets, "../frame_memo_a"));
}

TEST(ArtworkMemo, HalvesForSmallDrawsAndKeepsTheHalvings) {
  fixtures::ScratchFolder folder;
  writePNG(filled(400, 800, 90), folder / "frame_memo_b.png");
  CountingProvider assets(folder.path());

  struct Case {
    double drawnWidth, drawnHeight;
    int width, height;
  };
  const Case cases[] = {{0, 0, 400, 800} /* never asked to halve: the original */,
                        {300, 600, 400, 800},  // drawn larger than half: the original
                        {200, 400, 200, 400},  // exactly half
                        {90, 180, 100, 200},   // a quarter is still at least the drawn size
                        {110, 150, 200, 400}, // the width forbids a second halving
                        {3, 3, 4, 7}};  // halvings round up: 400, 200, 100, 50, 25, 13, 7, 4
  for (const auto& c : cases) {
    const auto artwork = ArtworkMemo::image(assets, "frame_memo_b", c.drawnWidth, c.drawnHeight);
    ASSERT_TRUE(artwork);
    EXPECT_EQ(artwork->width(), c.width) << c.drawnWidth;
    EXPECT_EQ(artwork->height(), c.height) << c.drawnWidth;
    EXPECT_EQ(artwork->pixel(0, 0)[0], 90);
  }
  EXPECT_EQ(assets.decodes, 1);
}

TEST(ArtworkMemo, ProvidersWithoutFileIdentityAreReadEveryTime) {
  fixtures::ScratchFolder folder;
  writePNG(filled(8, 8, 50), folder / "frame_memo_c.png");
  CountingProvider assets(folder.path(), false);
  ASSERT_TRUE(ArtworkMemo::image(assets, "frame_memo_c"));
  ASSERT_TRUE(ArtworkMemo::image(assets, "frame_memo_c", 2, 2));
  EXPECT_EQ(ArtworkMemo::image(assets, "frame_memo_c", 2, 2)->width(), 2);
  EXPECT_EQ(assets.decodes, 3);
}

}  // namespace
}  // namespace tarnwick
