/*
 * Joins the seconds and nanoseconds of CLOCK_BOOTTIME into one nanosecond count since boot.
 */
#include "platform/util/boot_clock.h"

#include <ctime>

namespace tarnwick {

BootClock::time_point BootClock::now() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

}  // namespace tarnwick
