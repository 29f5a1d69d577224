// Draws every device frame, sensor overlay and wallpaper that the device catalogue and the wallpaper table name,
// into one folder (the resource bundle's "Assets" at build time). Frames and overlays are PNG with transparency;
// wallpapers are JPEG, square, so they fill canvases of any aspect ratio.
//
//   generate_artwork <output folder> [asset name ...]     (no names: all of them)
#include "tools/artwork/frames.h"
#include "tools/artwork/paint.h"
#include "tools/artwork/wallpapers.h"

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

struct Asset {
  std::string name;
  std::function<void(const std::filesystem::path& folder)> draw;
};

const RGB kGlass = hex(0x08080A);

Asset frameAsset(std::string name, FrameGeometry geometry, RGB metal, double specular, RGB glass = kGlass) {
  return {name, [=](const std::filesystem::path& folder) {
            Canvas canvas(geometry.width, geometry.height);
            drawFrame(canvas, geometry, FrameFinish{metal, glass, specular});
            writePng(canvas, folder / (name + ".png"));
          }};
}

std::vector<Asset> allAssets() {
  std::vector<Asset> assets;
  // iPhone 17 Pro colours. Orange sits at hue 17 and sky blue (below) at hue 205: custom bezel tints rotate from
  // exactly those hues.
  assets.push_back(frameAsset("iphone_17_pro_silver", pro17Geometry(), RGB{0.84, 0.845, 0.865}, 0.55));
  assets.push_back(frameAsset("iphone_17_pro_black", pro17Geometry(), RGB{0.215, 0.205, 0.205}, 0.45));
  assets.push_back(frameAsset("iphone_17_pro_white", pro17Geometry(), RGB{0.915, 0.905, 0.89}, 0.45));
  assets.push_back(frameAsset("iphone_17_pro_blue", pro17Geometry(), RGB{0.20, 0.30, 0.50}, 0.5));
  assets.push_back(frameAsset("iphone_17_pro_orange", pro17Geometry(), RGB{0.95, 0.52, 0.35}, 0.45));
  assets.push_back(frameAsset("iphone_16e_black", iphone16eGeometry(), RGB{0.11, 0.11, 0.12}, 0.5));
  assets.push_back(frameAsset("iphone_16e_white", iphone16eGeometry(), RGB{0.90, 0.90, 0.88}, 0.45));
  assets.push_back(frameAsset("iphone_air_black", airGeometry(), RGB{0.13, 0.13, 0.14}, 0.5));
  assets.push_back(frameAsset("iphone_air_gold", airGeometry(), RGB{0.86, 0.81, 0.72}, 0.5));
  assets.push_back(frameAsset("iphone_air_sky_blue", airGeometry(), RGB{0.68, 0.8025, 0.89}, 0.45));
  assets.push_back(frameAsset("iphone_air_white", airGeometry(), RGB{0.91, 0.91, 0.89}, 0.45));
  assets.push_back(frameAsset("iphone_clay_white", clayGeometry(), RGB{0.945, 0.937, 0.922}, 0.0, hex(0xE4E1DC)));
  assets.push_back({"dynamic_island", [](const std::filesystem::path& folder) {
                      Canvas canvas(500, 144);
                      drawDynamicIsland(canvas);
                      writePng(canvas, folder / "dynamic_island.png");
                    }});
  assets.push_back({"iphone_16e_notch", [](const std::filesystem::path& folder) {
                      Canvas canvas(770, 196);
                      drawNotch(canvas, kGlass);
                      writePng(canvas, folder / "iphone_16e_notch.png");
                    }});
  for (const auto& wallpaper : wallpaperRecipes()) {
    assets.push_back({wallpaper.id, [wallpaper](const std::filesystem::path& folder) {
                        Canvas canvas(kWallpaperSide, kWallpaperSide);
                        wallpaper.draw(canvas);
                        writeJpeg(canvas, folder / (wallpaper.id + ".jpg"));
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
    const unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    {
      std::vector<std::jthread> workers;
      for (unsigned t = 0; t < threads; ++t) {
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
