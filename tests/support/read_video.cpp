// Reads every frame of a video's first stream with the frame reader, as style_video reads its source, on the number
// of decoder threads given: read_video PATH THREADS [START END], the reading kept to START..END seconds when given,
// as a trim keeps it. Prints the reader's status ("completed" or "failed") on the
// first line and, after a failure, its text on the second. For tests that need the reader in a process of its own
// (a read failure made by a preloaded library).
#include "platform/video/video_frame_reader.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: read_video PATH THREADS [START END]\n");
    return 2;
  }
  tarnwick::VideoFrameReader reader(argv[1], 0, std::atoi(argv[2]));
  if (argc == 5) reader.restrictToRanges({{std::strtod(argv[3], nullptr), std::strtod(argv[4], nullptr)}});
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
