// The benchmark program's entry: the process is set up as the server sets itself up, so figures match.
#include <benchmark/benchmark.h>

#include "platform/image/image_memory.h"

int main(int argc, char** argv) {
  tarnwick::image::keepImageMemoryForReuse();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
