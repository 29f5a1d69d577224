#pragma once
// The supervising shell script of a raw recording. It runs the recorder in the background, reports its pid and
// readiness through work files, forwards an interrupt or termination so the MP4 gets its trailer, and finishes the
// recording by itself when the server goes away. Its inputs are environment variables only, never script text:
//   TARNWICK_MCP_PID    the server's pid; the wrapper watches that it is still its parent
//   SIMCTL_XCRUN        the xcrun program to run
//   SIMCTL_UDID         the simulator
//   SIMCTL_OUTPUT       where the recorder writes (a hidden staging file beside the destination)
//   SIMCTL_DESTINATION  where the wrapper publishes a finished file when the server went away
//   SIMCTL_STDERR, SIMCTL_READY, SIMCTL_PID  the log, ready and pid files
#include <string>

namespace tarnwick {

const std::string& recordingWrapperScript();

}  // namespace tarnwick
