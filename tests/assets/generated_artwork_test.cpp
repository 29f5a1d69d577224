// The artwork the build draws into the resource bundle: every name the device catalogue and the wallpaper table
// use is there, at the catalogue's sizes, with the transparency and colours the renderer relies on.
#include "TarnwickCore/model/asset_providing.h"
#include "TarnwickCore/model/background.h"
#include "TarnwickCore/model/device_mockup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

// Built on the first call and then shared by the tests. The folder is fixed at compile time
// through TARNWICK_BUNDLE_DIR.
const DirectoryAssetProvider& bundleAssets() {
  static const DirectoryAssetProvider provider(fs::path(TARNWICK_BUNDLE_DIR) / "Assets");
  return provider;
}

// Alpha is the fourth byte of a pixel. Coordinates are truncated to whole pixels and not
// range-checked here, so callers must stay inside the image.
int alphaAt(const Image& image, double x, double y) {
  return image.pixel(static_cast<int>(x), static_cast<int>(y))[3];
}

// Mean hue, in degrees, of the clearly coloured opaque pixels.
double meanHue(const Image& image) {
  // Hue is an angle, so it is averaged as a sum of vectors: 350 and 10 degrees give 0, where a
  // plain mean would give 180. Stronger colours weigh more.
  double sx = 0, sy = 0;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) {
      const auto* p = image.pixel(x, y);
      if (p[3] < 255) continue;
      const double b = p[0] / 255.0, g = p[1] / 255.0, r = p[2] / 255.0;
      const double max = std::max({r, g, b}), min = std::min({r, g, b});
      // Near-grey pixels have no dependable hue, and skipping them also keeps the divisions below
      // away from zero.
      if (max - min < 0.12) continue;
      // Hue in sixths of a turn, counted from red. For r = 1, g = 0.5, b = 0 it is 0.5, which the
      // next line turns into 30 degrees in radians.
      double h = max == r ? std::fmod((g - b) / (max - min), 6.0) : max == g ? (b - r) / (max - min) + 2 : (r - g) / (max - min) + 4;
      h *= 60 * 3.14159265358979 / 180;
      sx += std::cos(h) * (max - min);
      sy += std::sin(h) * (max - min);
    }
  double hue = std::atan2(sy, sx) * 180 / 3.14159265358979;
  // atan2 returns -180 to 180, so -30 becomes 330. An image without a qualifying pixel yields 0.
  return hue < 0 ? hue + 360 : hue;
}

// A hand-kept list: a device added to the model is checked only once it is added here, and the
// frame count below changes with it.
std::vector<DeviceMockup> catalogue() {
  return {DeviceMockup::iPhone17Pro(), DeviceMockup::iPhone17ProMax(), DeviceMockup::iPhone17e(),
          DeviceMockup::iPhone16e(),   DeviceMockup::iPhoneAir(),      DeviceMockup::iPhoneClayWhite()};
}

}  // namespace

TEST(GeneratedArtwork, EveryFrameHasItsCatalogueSizeAndAnOpenScreen) {
  std::set<std::string> checked;
  for (const auto& mockup : catalogue()) {
    // The Pro Max is drawn from the 17 Pro's artwork, scaled by the renderer.
    if (mockup.id == DeviceMockup::iPhone17ProMax().id) continue;
    std::vector<std::string> names{mockup.frameImageName};
    for (const auto& variant : mockup.colorVariants) names.push_back(variant.frameImageName);
    for (const auto& name : names) {
      // A variant may name the same picture as the base frame; each name is checked once.
      if (!checked.insert(name).second) continue;
      const auto image = bundleAssets().image(name);
      ASSERT_TRUE(image) << name;
      EXPECT_EQ(image->width(), mockup.frameSize.width) << name;
      EXPECT_EQ(image->height(), mockup.frameSize.height) << name;
      const auto& s = mockup.screenRect;
      EXPECT_EQ(alphaAt(*image, 0, 0), 0) << name << ": outside the phone";
      EXPECT_EQ(alphaAt(*image, image->width() - 1, image->height() - 1), 0) << name;
      EXPECT_EQ(alphaAt(*image, s.origin.x + s.size.width / 2, s.origin.y + s.size.height / 2), 0) << name << ": screen";
      EXPECT_EQ(alphaAt(*image, s.origin.x + s.size.width / 2, s.origin.y + 12), 0) << name << ": screen top";
      EXPECT_EQ(alphaAt(*image, s.origin.x / 2, s.origin.y + s.size.height / 2), 255) << name << ": left bezel";
      EXPECT_EQ(alphaAt(*image, s.origin.x + s.size.width / 2, s.origin.y / 2), 255) << name << ": top bezel";
      // The screen's corner is cut round with the catalogue's radius: bezel just outside the arc, screen inside.
      const double r = mockup.screenCornerRadius, diagonal = std::sqrt(0.5);
      // Centre of the top-left corner arc. A point at distance d on the diagonal lies d *
      // sqrt(0.5) away in x and in y: for a radius of 100 the two probes sit about 76 and 65
      // pixels up and left. The 8 pixels either way keep clear of the soft edge.
      const double cx = s.origin.x + r, cy = s.origin.y + r;
      EXPECT_EQ(alphaAt(*image, cx - (r + 8) * diagonal, cy - (r + 8) * diagonal), 255) << name << ": screen corner";
      EXPECT_EQ(alphaAt(*image, cx - (r - 8) * diagonal, cy - (r - 8) * diagonal), 0) << name << ": screen corner";
    }
  }
  // Guards against a shrunken list that would let the loop pass with fewer frames.
  EXPECT_EQ(checked.size(), 12u);
}

TEST(GeneratedArtwork, SensorOverlaysHaveTheirCatalogueSizes) {
  for (const auto& mockup : catalogue()) {
    if (!mockup.dynamicIslandImageName || mockup.id == DeviceMockup::iPhone17ProMax().id) continue;
    const auto image = bundleAssets().image(*mockup.dynamicIslandImageName);
    ASSERT_TRUE(image) << *mockup.dynamicIslandImageName;
    EXPECT_EQ(image->width(), mockup.dynamicIslandSize.width);
    EXPECT_EQ(image->height(), mockup.dynamicIslandSize.height);
    EXPECT_EQ(alphaAt(*image, image->width() / 2.0, image->height() / 2.0), 255);
  }
}

// The base hue constants describe drawn pictures, so artwork and constant have to change together;
// 3 degrees of drift are allowed.
TEST(GeneratedArtwork, TintBasesSitAtTheirBaseHues) {
  struct Case {
    const char* name;
    double hue;
  };
  const Case cases[] = {{"iphone_17_pro_orange", DeviceMockup::orangeBezelBaseHue},
                        {"iphone_air_sky_blue", DeviceMockup::skyBlueBezelBaseHue}};
  for (const auto& c : cases) {
    const auto image = bundleAssets().image(c.name);
    ASSERT_TRUE(image) << c.name;
    EXPECT_NEAR(meanHue(*image), c.hue, 3.0) << c.name;
  }
}

// Walks the preset table itself, so a new entry is covered without touching this test.
TEST(GeneratedArtwork, EveryWallpaperOfTheTableIsThere) {
  for (const auto& preset : ImageBackgroundPreset::presets()) {
    const auto image = preset.loadImage(bundleAssets());
    ASSERT_TRUE(image) << preset.imageName;
    EXPECT_EQ(image->width(), image->height()) << preset.imageName;
    EXPECT_GE(image->width(), 2048) << preset.imageName;
    EXPECT_EQ(alphaAt(*image, 5, 5), 255) << preset.imageName;
  }
}
