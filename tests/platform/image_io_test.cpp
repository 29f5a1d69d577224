#include "platform/image/image_io.h"

#include "helpers/image_fixtures.h"
#include "helpers/scratch_folder.h"

#include <gtest/gtest.h>

#include <cmath>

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

// Gradients only, which JPEG keeps closely whatever its settings.
Image smoothPicture(int width, int height) {
  Image image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      auto* p = image.pixel(x, y);
      p[0] = static_cast<std::uint8_t>((x + y) * 255 / (width + height - 2));
      p[1] = static_cast<std::uint8_t>(y * 255 / (height - 1));
      p[2] = static_cast<std::uint8_t>(x * 255 / (width - 1));
      p[3] = 255;
    }
  return image;
}

// Mean absolute difference of the colour bytes of two images of the same size.
double meanColourDifference(const Image& a, const Image& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      for (int c = 0; c < 3; ++c) sum += std::abs(int{a.pixel(x, y)[c]} - int{b.pixel(x, y)[c]});
  return sum / (3.0 * a.width() * a.height());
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

// What libjpeg would have let through with a warning, filling in grey or garbage.
TEST(ImageIO, DamagedJpegsAreRefused) {
  ScratchFolder folder;
  const Image picture = fixtures::makePatternImage(320, 240);
  std::vector<fixtures::DamagedFile> cases = fixtures::damagedJpegs(fixtures::encodeJPEG(picture));
  for (auto& c : fixtures::damagedJpegs(fixtures::encodeJPEG(picture, {.progressive = true})))
    cases.push_back({"progressive, " + c.name, std::move(c.bytes)});

  std::string restarts = fixtures::encodeJPEG(picture, {.restartRows = 1});
  for (auto& c : fixtures::damagedJpegs(restarts)) cases.push_back({"restart markers, " + c.name, std::move(c.bytes)});
  // The third restart marker (FF D2) renumbered, as if a byte of it were damaged.
  const std::size_t scan = restarts.find("\xFF\xDA");
  const std::size_t third = restarts.find("\xFF\xD2", scan);
  ASSERT_NE(third, std::string::npos);
  restarts[third + 1] = '\xD5';
  cases.push_back({"restart marker out of sequence", restarts});

  // Stray bytes between the last scan and the end marker.
  std::string stray = fixtures::encodeJPEG(picture);
  stray.insert(stray.size() - 2, "\x12\x34\x56");
  cases.push_back({"bytes before the end marker", stray});
  // Stray bytes inside or between scans, where libjpeg skips them as it does padding between header segments.
  const std::string restartsAgain = fixtures::encodeJPEG(picture, {.restartRows = 1});
  cases.push_back({"bytes before a restart marker", fixtures::withBytesBeforeMarker(restartsAgain, 0xD3, "\x12\x34")});
  cases.push_back({"progressive, bytes before the second scan",
                   fixtures::withBytesBeforeMarker(fixtures::encodeJPEG(picture, {.progressive = true}), 0xDA,
                                                   std::string(3, '\0'), 1)});

  for (const auto& c : cases) {
    const fs::path file = folder / "damaged.jpg";
    fixtures::writeFile(file, c.bytes);
    EXPECT_FALSE(readImageFile(file)) << c.name;
    EXPECT_FALSE(decodeImage(c.bytes.data(), c.bytes.size())) << c.name;
    try {
      decodeImageFile(file);
      ADD_FAILURE() << c.name << " decoded";
    } catch (const ImageTooLargeError&) {
      ADD_FAILURE() << c.name << " taken for too large";
    } catch (const ImageDecodeError&) {
    }
  }
}

// Every way our encoders and libjpeg's options write a whole file, including the ones libjpeg reads with a
// warning that is not about damage (an unknown JFIF revision or Adobe transform, SOS fields a sequential decoder
// ignores), and bytes after the end marker, which phones append.
TEST(ImageIO, IntactJpegsDecode) {
  const Image picture = smoothPicture(200, 150);
  Image grey(picture.width(), picture.height());
  for (int y = 0; y < grey.height(); ++y)
    for (int x = 0; x < grey.width(); ++x) {
      auto* p = grey.pixel(x, y);
      p[0] = p[1] = p[2] = picture.pixel(x, y)[1];
      p[3] = 255;
    }
  const std::string exif = std::string("Exif\0\0II*\0\x08\0\0\0\0\0\0\0\0\0", 20);
  std::string oddSos = fixtures::encodeJPEG(picture);
  oddSos[oddSos.find("\xFF\xDA") + 2 + 2 + 1 + 3 * 2 + 1] = 0;  // Se, the last coefficient, 63 -> 0
  struct Case {
    std::string name;
    std::string bytes;
    const Image* original;
  };
  const Case cases[] = {
      {"baseline 4:2:0", fixtures::encodeJPEG(picture), &picture},
      {"baseline 4:4:4", fixtures::encodeJPEG(picture, {.quality = 100, .fullChroma = true}), &picture},
      {"grey", fixtures::encodeJPEG(picture, {.grey = true}), &grey},
      {"optimised Huffman tables", fixtures::encodeJPEG(picture, {.optimizeHuffman = true}), &picture},
      {"progressive", fixtures::encodeJPEG(picture, {.progressive = true}), &picture},
      {"progressive grey", fixtures::encodeJPEG(picture, {.grey = true, .progressive = true}), &grey},
      {"restart every MCU row", fixtures::encodeJPEG(picture, {.restartRows = 1}), &picture},
      {"restart every 7 MCUs", fixtures::encodeJPEG(picture, {.restartMCUs = 7}), &picture},
      {"progressive with restarts", fixtures::encodeJPEG(picture, {.progressive = true, .restartMCUs = 3}), &picture},
      {"arithmetic", fixtures::encodeJPEG(picture, {.arithmetic = true}), &picture},
      {"arithmetic progressive", fixtures::encodeJPEG(picture, {.progressive = true, .arithmetic = true}), &picture},
      {"Exif and comment", fixtures::encodeJPEG(picture, {.app1 = exif, .comment = "made by a test"}), &picture},
      {"JFIF 2.01", fixtures::encodeJPEG(picture, {.jfifMajorVersion = 2}), &picture},
      {"unknown Adobe transform", fixtures::encodeJPEG(picture, {.adobeTransform = 7}), &picture},
      {"Adobe CMYK", fixtures::encodeJPEG(picture, {.cmyk = true}), &picture},
      {"SOS fields for a progressive scan", oddSos, &picture},
      {"bytes after the end marker", fixtures::encodeJPEG(picture) + std::string(300, '\x42'), &picture},
  };
  ScratchFolder folder;
  for (const auto& c : cases) {
    fixtures::writeFile(folder / "intact.jpg", c.bytes);
    const auto image = readImageFile(folder / "intact.jpg");
    EXPECT_TRUE(image) << c.name;
    if (!image) continue;
    ASSERT_EQ(image->width(), 200) << c.name;
    ASSERT_EQ(image->height(), 150) << c.name;
    EXPECT_LT(meanColourDifference(*image, *c.original), 4.0) << c.name;
  }
}

// Bytes between header segments, before any scan, are padding some writers leave: zeros or FF fill, which libjpeg
// skips with a warning and every viewer shows through. The pixels are those of the file without them. Any other
// bytes skipped there are a segment whose marker lost its FF, and with it a table, the Adobe colour convention or
// the first scan: damage, refused like any other.
TEST(ImageIO, PaddingBetweenHeaderSegmentsIsNotDamage) {
  using fixtures::withBytesBeforeMarker;
  using fixtures::withMarkerFFLost;
  const Image picture = fixtures::makePatternImage(120, 90);
  const std::string baseline = fixtures::encodeJPEG(picture, {.comment = "made by a test"});
  const std::string progressive = fixtures::encodeJPEG(picture, {.progressive = true, .comment = "made by a test"});
  const std::string cmyk = fixtures::encodeJPEG(picture, {.comment = "made by a test", .cmyk = true});
  const std::string zeros(3, '\0');
  // The first DHT marker's FF turned to a zero: what libjpeg skips starts as fill does.
  std::string dhtFFZeroed = baseline;
  dhtFFZeroed[dhtFFZeroed.find("\xFF\xC4")] = '\0';
  enum class Reads { asIntact, asDamaged };
  struct Case {
    std::string name;
    std::string bytes;
    const std::string* intact;
    Reads reads;
  };
  const Case cases[] = {
      {"zeros between APP0 and COM", withBytesBeforeMarker(baseline, 0xFE, zeros), &baseline, Reads::asIntact},
      {"fill bytes between APP0 and COM", withBytesBeforeMarker(baseline, 0xFE, std::string(5, '\xFF')), &baseline,
       Reads::asIntact},
      {"a stuffed FF 00 pair before COM", withBytesBeforeMarker(baseline, 0xFE, std::string("\xFF\0", 2)), &baseline,
       Reads::asIntact},
      {"zeros before DQT", withBytesBeforeMarker(baseline, 0xDB, zeros), &baseline, Reads::asIntact},
      {"zeros before DHT", withBytesBeforeMarker(baseline, 0xC4, zeros), &baseline, Reads::asIntact},
      {"zeros before the scan", withBytesBeforeMarker(baseline, 0xDA, zeros), &baseline, Reads::asIntact},
      {"progressive, zeros before SOF", withBytesBeforeMarker(progressive, 0xC2, zeros), &progressive,
       Reads::asIntact},
      {"progressive, zeros before the first scan", withBytesBeforeMarker(progressive, 0xDA, zeros), &progressive,
       Reads::asIntact},
      {"CMYK, zeros between COM and APP14", withBytesBeforeMarker(cmyk, 0xEE, zeros), &cmyk, Reads::asIntact},
      {"text before SOF", withBytesBeforeMarker(baseline, 0xC0, "padding"), &baseline, Reads::asDamaged},
      {"DQT without its FF", withMarkerFFLost(baseline, 0xDB), &baseline, Reads::asDamaged},
      {"DHT without its FF", withMarkerFFLost(baseline, 0xC4), &baseline, Reads::asDamaged},
      {"DHT whose FF became 00", dhtFFZeroed, &baseline, Reads::asDamaged},
      {"progressive, first scan without its FF", withMarkerFFLost(progressive, 0xDA), &progressive, Reads::asDamaged},
      {"CMYK, APP14 without its FF", withMarkerFFLost(cmyk, 0xEE), &cmyk, Reads::asDamaged},
  };
  ScratchFolder folder;
  const fs::path file = folder / "padded.jpg";
  for (const auto& c : cases) {
    const auto intact = decodeImage(c.intact->data(), c.intact->size());
    ASSERT_TRUE(intact) << c.name;
    fixtures::writeFile(file, c.bytes);
    if (c.reads == Reads::asIntact) {
      const auto image = readImageFile(file);
      EXPECT_TRUE(image) << c.name;
      if (image) {
        EXPECT_EQ(fixtures::maxByteDifference(*image, *intact), 0) << c.name;
      }
      EXPECT_EQ(imageFilePixelSize(file), (PixelSize{120, 90})) << c.name;
      continue;
    }
    EXPECT_FALSE(readImageFile(file)) << c.name;
    EXPECT_FALSE(decodeImage(c.bytes.data(), c.bytes.size())) << c.name;
    try {
      const Image image = decodeImageFile(file);
      ADD_FAILURE() << c.name << " decoded, its colours off the intact file's by "
                    << meanColourDifference(image, *intact) << " on average";
    } catch (const ImageTooLargeError&) {
      ADD_FAILURE() << c.name << " taken for too large";
    } catch (const ImageDecodeError&) {
    }
  }
}

// Sizes come from the header and are refused before any pixel memory is taken, with the size the header claims.
TEST(ImageIO, OversizedImagesAreRefusedWithTheirSize) {
  const std::string jpeg = fixtures::encodeJPEG(fixtures::makePatternImage(16, 16));
  struct Case {
    std::string name;
    std::string bytes;
    PixelSize size;
  };
  const Case cases[] = {
      {"png one column too wide", fixtures::pngHeaderClaiming(16385, 1), {16385, 1}},
      {"png at the side limit both ways", fixtures::pngHeaderClaiming(16384, 16384), {16384, 16384}},
      {"png over both limits", fixtures::pngHeaderClaiming(30000, 30000), {30000, 30000}},
      {"png wider than libpng reads", fixtures::pngHeaderClaiming(2'000'000, 1), {2'000'000, 1}},
      {"jpeg over both limits", fixtures::withJpegFrameSize(jpeg, 60000, 60000), {60000, 60000}},
      {"jpeg over the pixel count only", fixtures::withJpegFrameSize(jpeg, 16384, 6104), {16384, 6104}},
      {"jpeg wider than libjpeg reads", fixtures::withJpegFrameSize(jpeg, 65535, 8), {65535, 8}},
  };
  ScratchFolder folder;
  for (const auto& c : cases) {
    const fs::path file = folder / "large";
    fixtures::writeFile(file, c.bytes);
    try {
      decodeImageFile(file);
      ADD_FAILURE() << c.name << " decoded";
    } catch (const ImageTooLargeError& e) {
      EXPECT_EQ(e.size(), c.size) << c.name;
    } catch (const ImageDecodeError& e) {
      ADD_FAILURE() << c.name << ": " << e.what();
    }
    EXPECT_FALSE(readImageFile(file)) << c.name;
  }

  // Exactly at the limit, a header without pixel data behind it is merely damaged. So is an over-limit header
  // whose CRC does not hold.
  std::string badCrc = fixtures::pngHeaderClaiming(30000, 30000);
  badCrc[29] ^= 1;
  for (const std::string& bytes : {fixtures::pngHeaderClaiming(10000, 10000), badCrc}) {
    fixtures::writeFile(folder / "damaged", bytes);
    try {
      decodeImageFile(folder / "damaged");
      ADD_FAILURE() << "decoded";
    } catch (const ImageTooLargeError& e) {
      ADD_FAILURE() << e.what();
    } catch (const ImageDecodeError&) {
    }
  }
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
