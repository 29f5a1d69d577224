// Per-frame timeline work of the video frame loop: the inverse time map and the zoom state of each frame.
#include "TarnwickCore/video/edit_plan_resolution.h"
#include "TarnwickCore/video/video_retiming.h"
#include "TarnwickCore/video/video_zoom_cue_policy.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tarnwick;

// A busy plan: twelve deletions and six speed ranges over ten minutes, and the maximum of 24 cues.
ResolvedEdit busyEdit() {
  VideoStyler::EditPlan plan;
  for (int i = 0; i < 12; ++i) plan.deleteRanges.push_back({i * 50.0 + 10, i * 50.0 + 14});
  for (int i = 0; i < 6; ++i) plan.speedRanges.push_back({i * 100.0 + 20, i * 100.0 + 40, 2});
  return resolvedEditSegments(plan, 600);
}

std::vector<VideoStyler::ZoomCue> manyCues() {
  std::vector<VideoStyler::ZoomCue> cues;
  for (int i = 0; i < 24; ++i) cues.push_back({i * 20.0 + 1, i * 20.0 + 8, 1.6, {0.5, 0.3}, 0.65});
  return VideoZoomCuePolicy::validated(cues);
}

void BM_FrameTimeline(benchmark::State& state) {
  const auto edit = busyEdit();
  // The frame loop asks for the zoom of cues already moved onto the output timeline.
  const auto cues = retimedZoomCues(manyCues(), edit.segments, edit.outputDuration);
  const double frameRate = 30;
  std::int64_t frame = 0;
  const std::int64_t total = outputFrameCount(edit.outputDuration, frameRate);
  for (auto _ : state) {
    const double t = static_cast<double>(frame) / frameRate;
    benchmark::DoNotOptimize(sourceTimeForOutputTime(edit.segments, t, edit.outputDuration));
    benchmark::DoNotOptimize(zoomStateAtTime(cues, t));
    frame = (frame + 1) % total;
  }
}
BENCHMARK(BM_FrameTimeline);

}  // namespace
