#pragma once

namespace tarnwick {

inline constexpr const char* kWorkerFlag = "--tarnwick-video-render-worker";

// The whole life of the process: the worker when the flag is among the arguments, else the MCP server on
// standard input and output until the client closes it. Returns the exit status.
int serverMain(int argc, char** argv);

}  // namespace tarnwick
