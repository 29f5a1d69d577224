#include "platform/image/image_io.h"

#include "helpers/image_fixtures.h"
#include "helpers/scratch_folder.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace tarnwick;
using tarnwick::fixtures::ScratchFolder;

namespace {

std::vector<std::string> folderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(ImageIO, PngRoundTripKeepsPixels) {
  struct Case {
    int width, height, minAlpha, tolerance;
  };
  // Opaque pixels survive exactly; translucent ones within the rounding of un-premultiplying.
  const Case cases[] = {{1, 1, 255, 0}, {37, 19, 255, 0}, {64, 48, 0, 1}, {5, 300, 40, 1}};
  ScratchFolder folder;
  for (const auto& c : cases) {
    const Image original = fixtures::makePatternImage(c.width, c.height, c.minAlpha);
    const fs::path file = folder / "round.png";
    writePNG(original, file);
    const auto back = readImageFile(file);
    ASSERT_TRUE(back) << c.width << "x" << c.height;
    EXPECT_LE(fixtures::maxByteDifference(original, *back), c.tolerance) << c.width << "x" << c.height;
    EXPECT_EQ(imageFilePixelSize(file), (PixelSize{c.width, c.height}));
  }
}

TEST(ImageIO, FullyTransparentPixelsStayTransparent) {
  Image image(3, 2);
  ScratchFolder folder;
  writePNG(image, folder / "clear.png");
  const auto back = readImageFile(folder / "clear.png");
  ASSERT_TRUE(back);
  EXPECT_EQ(fixtures::maxByteDifference(image, *back), 0);
}

TEST(ImageIO, JpegDecodesColourAndGrey) {
  const Image original = fixtures::makePatternImage(80, 60);
  ScratchFolder folder;
  fixtures::writeFile(folder / "colour.jpg", fixtures::encodeJPEG(original, 98));
  fixtures::writeFile(folder / "grey.jpeg", fixtures::encodeJPEG(original, 98, true));

  const auto colour = readImageFile(folder / "colour.jpg");
  ASSERT_TRUE(colour);
  EXPECT_EQ(colour->width(), 80);
  EXPECT_EQ(colour->height(), 60);
  // A smooth-ish pattern at high quality stays close; every pixel is opaque.
  const auto* centre = colour->pixel(40, 30);
  const auto* expected = original.pixel(40, 30);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(centre[c], expected[c], 24);
  EXPECT_EQ(centre[3], 255);

  const auto grey = readImageFile(folder / "grey.jpeg");
  ASSERT_TRUE(grey);
  const auto* g = grey->pixel(10, 50);
  EXPECT_EQ(g[0], g[1]);
  EXPECT_EQ(g[1], g[2]);
  EXPECT_NEAR(g[1], original.pixel(10, 50)[1], 8);
  EXPECT_EQ(imageFilePixelSize(folder / "grey.jpeg"), (PixelSize{80, 60}));
}

TEST(ImageIO, FormatComesFromContentNotExtension) {
  ScratchFolder folder;
  fixtures::writeFile(folder / "really-a-jpeg.png", fixtures::encodeJPEG(fixtures::makePatternImage(9, 7)));
  const auto image = readImageFile(folder / "really-a-jpeg.png");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 9);
}

TEST(ImageIO, DamagedOrMissingFilesReadAsNothing) {
  ScratchFolder folder;
  const Image picture = fixtures::makePatternImage(120, 90);
  const std::string png = encodePNG(picture);
  const std::string jpeg = fixtures::encodeJPEG(picture);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"text", "hello, not an image"},
      {"png-signature-only", png.substr(0, 8)},
      {"png-header-only", png.substr(0, 40)},
      {"png-truncated", png.substr(0, png.size() / 2)},
      {"png-cut-in-last-data-chunk", png.substr(0, png.size() - 20)},
      {"jpeg-marker-only", jpeg.substr(0, 3)},
      {"jpeg-truncated", jpeg.substr(0, jpeg.size() / 2)},
  };
  for (const auto& c : cases) {
    const fs::path file = folder / c.name;
    fixtures::writeFile(file, c.bytes);
    EXPECT_FALSE(readImageFile(file)) << c.name;
  }
  EXPECT_FALSE(readImageFile(folder / "absent.png"));
  EXPECT_FALSE(readImageFile(folder.path()));  // a folder
  EXPECT_FALSE(imageFilePixelSize(folder / "absent.png"));
  EXPECT_FALSE(imageFilePixelSize(folder / "text"));
  // The header is intact, so the size is still known.
  EXPECT_EQ(imageFilePixelSize(folder / "png-truncated"), (PixelSize{120, 90}));
}

TEST(ImageIO, WriteCreatesMissingFoldersAndLeavesNoTemporaryFile) {
  ScratchFolder folder;
  const fs::path destination = folder / "a/b/c/shot.png";
  writePNG(fixtures::makePatternImage(10, 10), destination);
  EXPECT_TRUE(readImageFile(destination));
  EXPECT_EQ(folderEntries(destination.parent_path()), std::vector<std::string>{"shot.png"});

  // Replacing an existing file swaps it whole.
  writePNG(fixtures::makePatternImage(4, 3), destination);
  EXPECT_EQ(imageFilePixelSize(destination), (PixelSize{4, 3}));
  EXPECT_EQ(folderEntries(destination.parent_path()), std::vector<std::string>{"shot.png"});
}

TEST(ImageIO, FailedWriteLeavesNothingBehind) {
  ScratchFolder folder;
  // A file where a parent folder should be: the folder cannot be made and nothing is written.
  fixtures::writeFile(folder / "blocker", "x");
  EXPECT_THROW(writePNG(fixtures::makePatternImage(2, 2), folder / "blocker/inner/x.png"), fs::filesystem_error);
  EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"blocker"});

  // A folder at the destination: the rename fails, and the temporary file is removed.
  fs::create_directories(folder / "taken.png/sub");
  EXPECT_THROW(writePNG(fixtures::makePatternImage(2, 2), folder / "taken.png"), ImageWriteError);
  EXPECT_EQ(folderEntries(folder.path()), (std::vector<std::string>{"blocker", "taken.png"}));

  // An empty image is refused before any file exists.
  EXPECT_THROW(writePNG(Image(), folder / "empty.png"), ImageWriteError);
  EXPECT_EQ(folderEntries(folder.path()), (std::vector<std::string>{"blocker", "taken.png"}));
}
