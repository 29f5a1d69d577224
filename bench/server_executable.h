#pragma once
// The tarnwick-mcp executable the benchmarks that go through the real server start: this build's, or the one
// TARNWICK_BENCH_SERVER names, to compare two builds side by side in one run.
#include <cstdlib>
#include <string>

namespace tarnwick::bench {

inline std::string serverExecutable() {
  const char* other = std::getenv("TARNWICK_BENCH_SERVER");
  return other && *other ? other : TARNWICK_MCP_EXECUTABLE;
}

}  // namespace tarnwick::bench
