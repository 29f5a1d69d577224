#pragma once
// A check of the code's own invariants that stays on in every build, unlike assert (every build defines NDEBUG):
// only for checks cheap enough for the hot paths. A broken invariant means the answer can no longer be trusted, so
// the process stops with the reason on standard error (standard output carries only the protocol).
namespace tarnwick {

[[noreturn]] void invariantFailed(const char* condition, const char* reason, const char* file, int line) noexcept;

}  // namespace tarnwick

#define TARNWICK_INVARIANT(condition, reason)                                    \
  do {                                                                           \
    if (!(condition)) [[unlikely]]                                               \
      ::tarnwick::invariantFailed(#condition, reason, __FILE__, __LINE__);       \
  } while (false)
