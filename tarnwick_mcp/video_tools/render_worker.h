#pragma once

namespace tarnwick {

// The isolated render worker: reads one request from standard input, writes one response to standard output.
// Never throws.
void runVideoRenderWorker();

}  // namespace tarnwick
