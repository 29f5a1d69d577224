// Draws every device frame, sensor overlay and wallpaper that the device catalogue and the wallpaper table name,
// into one folder (the resource bundle's "Assets" at build time). Frames and overlays are PNG with transparency;
// wallpapers are JPEG, square, so they fill canvases of any aspect ratio.
//
//   generate_artwork <output folder> [asset name ...]     (no names: all of them)
#include "tools/artwork/frames.h"
#include "tools/artwork/paint.h"
#include "tools/artwork/wallpapers.h"
#include "TarnwickCore/model/background.h"
#include "TarnwickCore/model/device_mockup.h"
#include "platform/util/cpu_count.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace artwork;
using tarnwick::DeviceMockup;

struct Asset {
  std::string name;
  std::function<void(const std::filesystem::path& folder)> draw;
};

const RGB kGlass = hex(0x08080A);
const RGB kClay = {0.945, 0.937, 0.922};
const RGB kClayGlass = hex(0xE4E1DC);

// The same colour turned to another hue, keeping its saturation and value.
RGB withHue(const RGB& c, double hue) {
  const double max = std::max({c.r, c.g, c.b}), min = std::min({c.r, c.g, c.b});
  const double chroma = max - min;
  const double h = std::fmod(std::fmod(hue, 360.0) + 360.0, 360.0) / 60.0;
  const double x = chroma * (1 - std::abs(std::fmod(h, 2.0) - 1));
  RGB out;
  if (h < 1) out = {chroma, x, 0};
  else if (h < 2) out = {x, chroma, 0};
  else if (h < 3) out = {0, chroma, x};
  else if (h < 4) out = {0, x, chroma};
  else if (h < 5) out = {x, 0, chroma};
  else out = {chroma, 0, x};
  return {out.r + min, out.g + min, out.b + min};
}

Asset frameAsset(const std::string& name, FrameGeometry geometry, FrameFinish finish) {
  return {name, [=](const std::filesystem::path& folder) {
            Canvas canvas(geometry.width, geometry.height);
            drawFrame(canvas, geometry, finish);
            writePng(canvas, folder / (name + ".png"));
          }};
}

Asset overlayAsset(const DeviceMockup& mockup) {
  const std::string name = *mockup.dynamicIslandImageName;
  const int w = static_cast<int>(std::lround(mockup.dynamicIslandSize.width));
  const int h = static_cast<int>(std::lround(mockup.dynamicIslandSize.height));
  const bool notch = mockup.dynamicIslandOffset.y < 0;  // a notch reaches up into the bezel; an island floats
  return {name, [=](const std::filesystem::path& folder) {
            Canvas canvas(w, h);
            if (notch)
              drawNotch(canvas, kGlass);
            else
              drawDynamicIsland(canvas);
            writePng(canvas, folder / (name + ".png"));
          }};
}

// Every frame and sensor artwork of the catalogue, each drawn once at the geometry of the first mockup that uses
// it (so the Pro Max shares the 17 Pro's artwork, as the catalogue says), then every wallpaper of the table.
std::vector<Asset> allAssets() {
  std::vector<Asset> assets;
  std::set<std::string> seen;
  const DeviceMockup* catalogue[] = {&DeviceMockup::iPhone17Pro(), &DeviceMockup::iPhone17ProMax(),
                                     &DeviceMockup::iPhone17e(),   &DeviceMockup::iPhone16e(),
                                     &DeviceMockup::iPhoneAir(),   &DeviceMockup::iPhoneClayWhite()};
  for (const DeviceMockup* mockup : catalogue) {
    const FrameGeometry geometry = frameGeometry(*mockup);
    if (mockup->colorVariants.empty() && seen.insert(mockup->frameImageName).second)
      assets.push_back(frameAsset(mockup->frameImageName, geometry, FrameFinish{kClay, kClayGlass, 0.0}));
    for (const auto& variant : mockup->colorVariants) {
      if (!seen.insert(variant.frameImageName).second) continue;
      RGB metal{variant.previewColor.red, variant.previewColor.green, variant.previewColor.blue};
      // Custom bezel tints rotate this artwork from the catalogue's base hue, so it must sit exactly there.
      if (mockup->customHueBaseColorID() == variant.id) metal = withHue(metal, mockup->customHueBaseHue());
      const double luminance = 0.2126 * metal.r + 0.7152 * metal.g + 0.0722 * metal.b;
      assets.push_back(frameAsset(variant.frameImageName, geometry, FrameFinish{metal, kGlass, luminance > 0.6 ? 0.4 : 0.5}));
    }
    if (mockup->dynamicIslandImageName && seen.insert(*mockup->dynamicIslandImageName).second)
      assets.push_back(overlayAsset(*mockup));
  }

  const auto recipes = wallpaperRecipes();
  for (const auto& preset : tarnwick::ImageBackgroundPreset::presets()) {
    const auto recipe = std::find_if(recipes.begin(), recipes.end(), [&](const auto& r) { return r.id == preset.imageName; });
    if (recipe == recipes.end()) throw std::runtime_error("no wallpaper recipe for \"" + preset.imageName + "\"");
    assets.push_back({preset.imageName, [draw = recipe->draw, name = preset.imageName](const std::filesystem::path& folder) {
                        Canvas canvas(kWallpaperSide, kWallpaperSide);
                        draw(canvas);
                        writeJpeg(canvas, folder / (name + ".jpg"));
                      }});
  }
  return assets;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <output folder> [asset name ...]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::set<std::string> only(argv + 2, argv + argc);
  try {
    std::filesystem::create_directories(folder);
    std::vector<Asset> assets;
    for (auto& asset : allAssets())
      if (only.empty() || only.count(asset.name)) assets.push_back(std::move(asset));
    if (assets.empty()) {
      std::fprintf(stderr, "generate_artwork: no asset of those names\n");
      return 2;
    }

    // Assets are independent: draw them on a few threads.
    std::atomic<std::size_t> next{0};
    std::mutex failureLock;
    std::string failure;
    const int threads = std::min(4, tarnwick::usableCpuCount());
    {
      std::vector<std::jthread> workers;
      for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
          for (std::size_t i = next++; i < assets.size(); i = next++) {
            try {
              assets[i].draw(folder);
            } catch (const std::exception& e) {
              std::lock_guard lock(failureLock);
              failure = assets[i].name + ": " + e.what();
            }
          }
        });
      }
    }
    if (!failure.empty()) throw std::runtime_error(failure);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "generate_artwork: %s\n", e.what());
    return 1;
  }
  return 0;
}
