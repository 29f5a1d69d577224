#pragma once
// What a server benchmark reports per tools/call: the server's CPU time and page faults (from /proc/<pid>/stat,
// every thread included) beside the wall time, and the median call beside the mean of the Time column.
#include <benchmark/benchmark.h>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench/cpu_spinners.h"

namespace tarnwick::bench {

// CPU seconds and page faults a process has used so far, its ended threads included.
struct ProcessUsage {
  double cpuSeconds = 0;
  double faults = 0;

  static ProcessUsage of(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ProcessUsage usage;
    const auto end = text.rfind(')');
    if (end == std::string::npos) return usage;
    // From the state (field 3) on: minflt is field 10, majflt 12, utime 14 and stime 15.
    std::istringstream fields(text.substr(end + 2));
    std::string field[13];
    for (auto& f : field) fields >> f;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    usage.faults = std::stod(field[7]) + std::stod(field[9]);
    usage.cpuSeconds = (std::stod(field[11]) + std::stod(field[12])) / tick;
    return usage;
  }
};

// Sums the calls of a run and reports them per call.
struct CallFigures {
  double wall = 0, cpu = 0, faults = 0;
  int calls = 0;
  std::vector<double> walls;

  void add(double seconds, const ProcessUsage& before, const ProcessUsage& after) {
    wall += seconds;
    cpu += after.cpuSeconds - before.cpuSeconds;
    faults += after.faults - before.faults;
    ++calls;
    walls.push_back(seconds);
  }
  void report(benchmark::State& state) {
    if (calls == 0) return;
    std::nth_element(walls.begin(), walls.begin() + calls / 2, walls.end());
    state.counters["median_ms"] = walls[calls / 2] * 1000;
    state.counters["cpu_ms_per_call"] = cpu * 1000 / calls;
    state.counters["faults_per_call"] = faults / calls;
    state.counters["cores"] = wall > 0 ? cpu / wall : 0;
    state.counters["load"] = loadAverage();
  }
};

}  // namespace tarnwick::bench
