// Developer command: renders one styled video through the library's VideoStyler::render, as the render worker
// does, so a person can look at the result and the benchmark can time it in a process of its own. Usage:
//   render_video SOURCE OUTPUT [--aspect RAW] [--max-dimension PX] [--fps N] [--gradient] [--grain I]
//                [--shadow RADIUS] [--zoom START,END,SCALE,FX,FY] [--device ID] [--assets DIR]
//                [--frames DIR] [--every N] [--stages] [--trim-start S] [--trim-end S]
// Prints the result record on stdout. --frames writes every Nth frame of the rendered file as PNG; --stages prints
// the render thread's time per stage on stderr.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "TarnwickCore/render/artwork_memo.h"
#include "TarnwickCore/video/video_render_options.h"
#include "TarnwickCore/video/video_styler_render.h"
#include "platform/image/image_io.h"
#include "platform/json/json.h"
#include "platform/video/video_asset.h"
#include "platform/video/video_frame_reader.h"
#include "tarnwick_mcp/assets/shared_assets.h"

using namespace tarnwick;

namespace {

// Gives back status 2 for main to return; the option parser also passes it to std::exit when a
// value is missing.
int usage() {
  std::fprintf(stderr,
               "usage: render_video SOURCE OUTPUT [--aspect RAW] [--max-dimension PX] [--fps N] [--gradient]\n"
               "                    [--grain I] [--shadow RADIUS] [--zoom START,END,SCALE,FX,FY] [--device ID]\n"
               "                    [--assets DIR] [--frames DIR] [--every N] [--stages] [--trim-start S]\n"
               "                    [--trim-end S]\n");
  return 2;
}

// Every `every`th frame of a video as frame-NNNN.png.
int dumpFrames(const std::filesystem::path& video, const std::filesystem::path& folder, int every) {
  // Existing folders are accepted, and PNGs of the same name from an earlier run are overwritten.
  std::filesystem::create_directories(folder);
  const VideoAssetInfo asset = loadVideoAsset(video.string());
  // The result becomes the process's exit status, so a file with no video track, or one that can't
  // be read, ends in 1 even though the render itself succeeded.
  if (!asset.videoTrack) return 1;
  VideoFrameReader reader(video.string(), asset.videoTrack->streamIndex);
  if (!reader.startReading()) return 1;
  int index = 0;
  while (const auto sample = reader.copyNextSample()) {
    // Skipped before index is advanced, so index counts pictures, not samples, and the numbers in
    // the file names have no gaps from samples without an image.
    if (!sample->hasImage) continue;
    // Frame 0 is written whenever there is one. With the default of 30 the files are frame-0000,
    // frame-0030, frame-0060 and so on. A value of 0 would divide by zero; main raises it to at
    // least 1.
    if (index % every == 0) {
      // Has to come before heldImage, which gives access to the picture held here. It is done just
      // for frames that are written, so the skipped ones don't pay for it.
      reader.holdLastSampleImage();
      const image::ConstPixelsView view = reader.heldImage();
      Image png(view.width, view.height);
      for (int y = 0; y < view.height; ++y) {
        // Rows are stepped by stride, which can be larger than 4 * width when rows are padded. The
        // cast makes the product wider than int on 64-bit platforms, so large pictures don't
        // overflow it.
        const std::uint8_t* from = view.data + static_cast<std::ptrdiff_t>(y) * view.stride;
        std::uint8_t* to = png.row(y);
        for (int x = 0; x < view.width; ++x) {
          to[4 * x] = from[4 * x], to[4 * x + 1] = from[4 * x + 1], to[4 * x + 2] = from[4 * x + 2];
          // Alpha is set to opaque whatever the decoded picture holds in its fourth byte, so the
          // PNG can't come out see-through.
          to[4 * x + 3] = 255;
        }
      }
      char name[32];
      // The number is the frame's position in the video, not a count of PNGs. Four digits is a
      // minimum: longer numbers widen the name, and the buffer has room for the largest int.
      std::snprintf(name, sizeof name, "frame-%04d.png", index);
      writePNG(png, folder / name);
    }
    ++index;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  ArtworkMemo::setCapacity(0);  // one render, as in the render worker
  const std::filesystem::path source = argv[1], output = argv[2];
  AspectRatioPreset aspect = AspectRatioPreset::nineSixteen;
  // Left empty unless the option is given, so the library can tell "not asked for" from a real
  // value.
  std::optional<double> maxDimension;
  std::optional<std::int64_t> fps;
  PresetConfig preset;
  std::vector<VideoStyler::ZoomCue> cues;
  std::string deviceID, assetsDir, framesDir;
  int every = 30;
  bool stages = false;
  VideoStyler::EditPlan plan = VideoStyler::EditPlan::identity();
  for (int i = 3; i < argc; ++i) {
    const std::string_view a = argv[i];
    // Ends the process with the usage text when an option is last and has no value, so callers can
    // use the result without checking it.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) std::exit(usage());
      return argv[++i];
    };
    if (a == "--aspect") {
      const auto parsed = fromRawValue<AspectRatioPreset>(next());
      if (!parsed) return usage();
      aspect = *parsed;
    } else if (a == "--max-dimension") {
      maxDimension = std::stod(next());
    } else if (a == "--fps") {
      fps = std::stoll(next());
    } else if (a == "--gradient") {
      preset.backgroundMode = BackgroundMode::gradient;
    } else if (a == "--grain") {
      preset.grainIntensity = std::stod(next());
    } else if (a == "--shadow") {
      preset.deviceShadowRadius = std::stod(next());
    } else if (a == "--zoom") {
      VideoStyler::ZoomCue cue;
      // sscanf returns how many fields it converted, and fewer than five is refused.
      // "1,3,2,0.5,0.3" zooms to scale 2 from second 1 to second 3, focused on (0.5, 0.3).
      if (std::sscanf(next().c_str(), "%lf,%lf,%lf,%lf,%lf", &cue.startTime, &cue.endTime, &cue.scale,
                      &cue.focusPoint.x, &cue.focusPoint.y) != 5)
        return usage();
      // The option has no field for the ramp, so each cue gets the same 0.4. Repeating --zoom adds
      // further cues in command-line order.
      cue.rampDuration = 0.4;
      cues.push_back(cue);
    } else if (a == "--device") {
      deviceID = next();
    } else if (a == "--assets") {
      assetsDir = next();
    } else if (a == "--frames") {
      framesDir = next();
    } else if (a == "--every") {
      every = std::max(1, std::stoi(next()));
    } else if (a == "--stages") {
      stages = true;
    } else if (a == "--trim-start") {
      // The plan begins as the identity, so giving one trim option leaves the other end of the
      // video as it was.
      plan.trimStart = std::stod(next());
    } else if (a == "--trim-end") {
      plan.trimEnd = std::stod(next());
    } else {
      return usage();
    }
  }
  DeviceMockup device = DeviceMockup::iPhone17Pro();
  for (const DeviceMockup& candidate : DeviceMockup::presets()) {
    // Starting from the iPhone 17 Pro means that no --device, or an ID that matches no preset,
    // keeps that device.
    if (candidate.id == deviceID) device = candidate;
  }
  // Must live until the render is done, because assets may refer to the provider it owns.
  std::unique_ptr<AssetProviding> own;
  if (!assetsDir.empty()) own = std::make_unique<DirectoryAssetProvider>(assetsDir);
  const AssetProviding& assets = own ? *own : sharedAssetProvider();

  const VideoStyler::Options options(preset, device, aspect, maxDimension, fps, cues, {}, plan, UUID::random(),
                                     nullptr);
  VideoRenderStageTimes times;
  VideoRenderEnvironment environment;
  environment.renderTimeout = options.renderTimeout;
  // The render fills in times through this pointer, so times has to outlive the call; it is read
  // again for --stages below.
  environment.stageTimes = &times;
  try {
    const VideoStyler::Result result = renderStyledVideo(source, output, options, assets, environment);
    // The record is the one thing printed on stdout. Errors and stage times go to stderr, so
    // stdout can be piped into a JSON reader.
    std::printf("%s\n", json::prettyText(toJSON(result)).c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "render_video: %s\n", error.what());
    return 1;
  }
  if (stages) {
    std::fprintf(stderr,
                 "stages: setup %.3f s, waiting for source %.3f s, converting source %.3f s, compositing %.3f s, "
                 "waiting for encoder %.3f s, finishing %.3f s\n",
                 times.setup, times.waitingForSource, times.convertingSource, times.compositing,
                 times.waitingForEncoder, times.finishing);
  }
  // Reads the finished file back from disk, so the PNGs show the pictures after encoding,
  // compression losses included.
  if (!framesDir.empty()) return dumpFrames(output, framesDir, every);
  return 0;
}
