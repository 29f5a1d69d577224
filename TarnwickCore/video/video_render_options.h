#pragma once
// The options of one styled video render. Read-only once made; the render timeout is always 90 seconds: the
// longest the source's metadata may take to load, and after that the longest the render may go without
// completing a frame.
#include "TarnwickCore/model/device_mockup.h"
#include "TarnwickCore/model/preset.h"
#include "TarnwickCore/model/style_enums.h"
#include "TarnwickCore/model/tap_event.h"
#include "TarnwickCore/video/render_heartbeat.h"
#include "TarnwickCore/video/render_lifecycle.h"
#include "TarnwickCore/video/video_edit_model.h"
#include "platform/util/uuid.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick {

struct VideoStyler::Options {
  Options(std::optional<PresetConfig> presetConfig, DeviceMockup device, AspectRatioPreset aspectRatio,
          std::optional<double> maxDimension, std::optional<std::int64_t> frameRate, std::vector<ZoomCue> zoomCues,
          std::vector<TapEvent> tapEvents, EditPlan editPlan, UUID transactionIdentifier,
          VideoRenderLifecycleObserver lifecycleObserver, VideoRenderHeartbeat heartbeat = {})
      : presetConfig(std::move(presetConfig)),
        device(std::move(device)),
        aspectRatio(aspectRatio),
        maxDimension(maxDimension),
        frameRate(frameRate),
        zoomCues(std::move(zoomCues)),
        tapEvents(std::move(tapEvents)),
        editPlan(std::move(editPlan)),
        transactionIdentifier(transactionIdentifier),
        lifecycleObserver(std::move(lifecycleObserver)),
        heartbeat(std::move(heartbeat)) {}

  const std::optional<PresetConfig> presetConfig;  // absent: the video style defaults
  const DeviceMockup device;
  const AspectRatioPreset aspectRatio;
  const std::optional<double> maxDimension;  // pixels of the longer output side; absent: no bound
  const std::optional<std::int64_t> frameRate;  // absent: derived from the source
  const std::vector<ZoomCue> zoomCues;  // raw-source seconds; empty: the preset's static zoom, if any
  const std::vector<TapEvent> tapEvents;  // raw-source seconds
  const EditPlan editPlan;
  const UUID transactionIdentifier;  // names this render's staged output file
  const std::chrono::nanoseconds renderTimeout = std::chrono::seconds(90);
  const VideoRenderLifecycleObserver lifecycleObserver;  // told each lifecycle phase; any thread
  const VideoRenderHeartbeat heartbeat;  // told between progress events that the render moves; none: nobody listens
};

}  // namespace tarnwick
