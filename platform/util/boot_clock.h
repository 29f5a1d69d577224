#pragma once
// A monotonic clock that keeps counting while the machine sleeps (CLOCK_BOOTTIME), for deadlines that must
// hold across a suspend.
#include <chrono>

namespace tarnwick {

struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept;
};

}  // namespace tarnwick
