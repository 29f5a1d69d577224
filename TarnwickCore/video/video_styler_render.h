#pragma once
// The styled video render: the source decoded, each output frame's source image picked through the edit plan,
// composed in the device mockup with zoom and tap indicators, encoded into a hidden staging file beside the
// destination and renamed into place, under a stall deadline (render_deadline.h) and an exclusive lock on the
// destination. A failed render never touches the destination.
//
// VideoStyler::render is the entry with the options' 90-second timeout; renderStyledVideo lets tests and the
// benchmark set the timeout, the coordinator, the writer, and read the time spent per stage.
#include "TarnwickCore/model/asset_providing.h"
#include "TarnwickCore/video/video_edit_model.h"
#include "TarnwickCore/video/video_render_coordinator.h"
#include "TarnwickCore/video/video_render_options.h"
#include "platform/video/video_writer_control.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick {

struct VideoWriterSettings;

// Seconds the render's own thread spent in each stage (the decoder and encoder threads run beside it).
struct VideoRenderStageTimes {
  double setup = 0;           // metadata, style, renderer layers, reader and writer
  double waitingForSource = 0;  // waiting for decoded samples
  double convertingSource = 0;  // the held image to BGRA
  double compositing = 0;       // the frame composed and copied into the encoder's buffer
  double frameWorkCPU = 0;       // CPU seconds of the render's own thread in the two stages above
  double waitingForEncoder = 0;  // the encoder-readiness waits
  double finishing = 0;          // flushing the encoder, the index, publishing
};

using VideoFrameSinkFactory =
    std::function<std::unique_ptr<VideoFrameSink>(const std::string& path, const VideoWriterSettings& settings)>;

struct VideoRenderEnvironment {
  std::chrono::nanoseconds renderTimeout = std::chrono::seconds(90);  // the stall limit
  VideoRenderCoordinator* coordinator = nullptr;  // null: the process's shared one
  VideoFrameSinkFactory makeWriter;               // empty: the FFmpeg writer
  VideoRenderStageTimes* stageTimes = nullptr;    // filled when given
};

VideoStyler::Result renderStyledVideo(const std::filesystem::path& sourceURL, const std::filesystem::path& outputURL,
                                      const VideoStyler::Options& options, const AssetProviding& assets,
                                      const VideoRenderEnvironment& environment);

}  // namespace tarnwick
