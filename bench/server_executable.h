#pragma once
// The tarnwick-mcp executable the benchmarks that go through the real server start: this build's, or the one
// TARNWICK_BENCH_SERVER names, to compare two builds side by side in one run.
#include "platform/image/image_io.h"
#include "tools/sample_screen/app_screen.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tarnwick::bench {

inline std::string serverExecutable() {
  const char* other = std::getenv("TARNWICK_BENCH_SERVER");
  return other && *other ? other : TARNWICK_MCP_EXECUTABLE;
}

// A private temporary folder holding the sample app screen at 1206x2622 as "screen.png", removed with its owner.
struct SampleScreenFolder {
  std::filesystem::path folder;
  std::filesystem::path source;
  explicit SampleScreenFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    folder = ::mkdtemp(pattern.data());
    source = folder / "screen.png";
    writePNG(sample_screen::drawAppScreen(1206, 2622), source);
  }
  ~SampleScreenFolder() {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
  }
  SampleScreenFolder(const SampleScreenFolder&) = delete;
  SampleScreenFolder& operator=(const SampleScreenFolder&) = delete;
};

}  // namespace tarnwick::bench
