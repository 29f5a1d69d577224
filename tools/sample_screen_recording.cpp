// Writes the demo's sample screen recording (the sample app screen scrolling, with a tap) as an H.264 MP4.
//
//   sample_screen_recording <output.mp4> [width height]     (default 804 x 1748, 7 s at 30 frames per second)
#include "tools/sample_screen/screen_recording.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: sample_screen_recording <output.mp4> [width height]\n");
    return 64;
  }
  try {
    tarnwick::sample_screen::RecordingSettings settings;
    if (argc == 4) {
      settings.width = std::atoi(argv[2]);
      settings.height = std::atoi(argv[3]);
    }
    tarnwick::sample_screen::writeSampleRecording(argv[1], settings);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sample_screen_recording: %s\n", e.what());
    return 1;
  }
  return 0;
}
