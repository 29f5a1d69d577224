// Writes the synthetic app screen the demo styles, as a PNG.
//
//   sample_app_screen [--] <output.png> [width height]     (default 1206 x 2622, an iPhone 17 Pro screenshot)
//   sample_app_screen --help
#include "platform/image/image_io.h"
#include "tools/sample_screen/app_screen.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: sample_app_screen [--] <output.png> [width height]\n"
    "Writes a synthetic app screen as a PNG, 1206 x 2622 pixels (an iPhone 17 Pro screenshot) unless a size\n"
    "is given.\n";

}  // namespace

int main(int argc, char** argv) {
  // "--" ends the options, for an output name that starts with "-".
  std::vector<const char*> positional;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (optionsEnded || !argument.starts_with("-")) {
      positional.push_back(argv[i]);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "sample_app_screen: unknown option %s\n%s", argv[i], kUsage);
      return 64;
    }
  }
  if (positional.size() != 1 && positional.size() != 3) {
    std::fputs(kUsage, stderr);
    return 64;
  }
  try {
    const int width = positional.size() == 3 ? std::atoi(positional[1]) : 1206;
    const int height = positional.size() == 3 ? std::atoi(positional[2]) : 2622;
    tarnwick::writePNG(tarnwick::sample_screen::drawAppScreen(width, height), positional[0]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sample_app_screen: %s\n", e.what());
    return 1;
  }
  return 0;
}
