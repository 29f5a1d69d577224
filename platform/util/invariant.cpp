/*
 * Prints the place, reason and condition, then aborts without unwinding the stack or running exit
 * handlers.
 */
#include "platform/util/invariant.h"

#include <cstdio>
#include <cstdlib>

namespace tarnwick {

void invariantFailed(const char* condition, const char* reason, const char* file, int line) noexcept {
  std::fprintf(stderr, "%s:%d: invariant broken: %s (%s)\n", file, line, reason, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace tarnwick
