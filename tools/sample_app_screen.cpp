// Writes the synthetic app screen the demo styles, as a PNG.
//
//   sample_app_screen <output.png> [width height]     (default 1206 x 2622, an iPhone 17 Pro screenshot)
#include "platform/image/image_io.h"
#include "tools/sample_screen/app_screen.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: sample_app_screen <output.png> [width height]\n");
    return 64;
  }
  try {
    const int width = argc == 4 ? std::atoi(argv[2]) : 1206;
    const int height = argc == 4 ? std::atoi(argv[3]) : 2622;
    tarnwick::writePNG(tarnwick::sample_screen::drawAppScreen(width, height), argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sample_app_screen: %s\n", e.what());
    return 1;
  }
  return 0;
}
