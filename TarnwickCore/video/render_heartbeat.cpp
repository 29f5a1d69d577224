/*
 * Picks encoding progress, a heartbeat or silence as a render moves; both kinds of report reset
 * the single timestamp that heartbeat spacing is measured from.
 */
#include "TarnwickCore/video/render_heartbeat.h"

#include "TarnwickCore/video/render_lifecycle.h"

namespace tarnwick {

RenderProgressPacer::Report RenderProgressPacer::afterFrame(std::int64_t framesDone, std::int64_t framesTotal,
                                                            std::chrono::steady_clock::time_point now) {
  if (!isEncodingProgressReported(framesDone, framesTotal)) return heartbeatIfDue(now);
  lastReport_ = now;
  return Report::encodingProgress;
}

RenderProgressPacer::Report RenderProgressPacer::whileReading(std::chrono::steady_clock::time_point now) {
  return heartbeatIfDue(now);
}

RenderProgressPacer::Report RenderProgressPacer::heartbeatIfDue(std::chrono::steady_clock::time_point now) {
  // Before the first report a heartbeat is due at once; a gap of exactly the interval also counts
  // as due.
  if (lastReport_ && now - *lastReport_ < interval_) return Report::none;
  lastReport_ = now;
  return Report::heartbeat;
}

}  // namespace tarnwick
