// Reads every frame of a video's first stream with the frame reader, as style_video reads its source, on the number
// of decoder threads given: read_video PATH THREADS. Prints the reader's status ("completed" or "failed") on the
// first line and, after a failure, its text on the second. For tests that need the reader in a process of its own
// (a read failure made by a preloaded library).
#include "platform/video/video_frame_reader.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: read_video PATH THREADS\n");
    return 2;
  }
  tarnwick::VideoFrameReader reader(argv[1], 0, std::atoi(argv[2]));
  if (reader.startReading()) {
    while (reader.copyNextSample()) {
    }
  }
  if (reader.status() == tarnwick::VideoReaderStatus::failed) {
    std::printf("failed\n%s\n", reader.errorText().value_or("").c_str());
  } else {
    std::printf("completed\n");
  }
  return 0;
}
