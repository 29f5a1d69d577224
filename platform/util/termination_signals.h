#pragma once
// SIGTERM, SIGINT and SIGHUP as an event a thread can wait for.
//
// The handler does only async-signal-safe work: it records the first signal and writes one byte to a pipe. A
// thread of the program waits on that pipe and does the real stopping. The handlers stay for the life of the
// process; children start with default dispositions (platform/subprocess/child_process).
#include <stop_token>

namespace tarnwick {

// Installs the handlers; later calls do nothing. Throws std::system_error when the pipe cannot be made.
void installTerminationSignals();

// Blocks until one of the signals has arrived (returns its number) or `stop` is requested (returns 0). Needs
// installTerminationSignals first.
int waitForTerminationSignal(std::stop_token stop);

// The first of the three signals this process received, or 0. Safe from any thread.
int terminationSignal() noexcept;

}  // namespace tarnwick
