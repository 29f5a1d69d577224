/*
 * Carries out a style_video call from its JSON arguments to the finished result.
 * parseStyleVideoInputs checks and defaults the arguments, then styleVideoBody resolves the
 * preset, applies the style overrides, chooses the destination and has the video rendered, by
 * default in an isolated worker. styleVideoTail receives the result together with the inputs
 * behind it. Arguments, preset and destination are settled before the render, so a mistake in them
 * fails without starting a worker.
 */
#include "tarnwick_mcp/video_tools/style_video_tool.h"

#include "TarnwickCore/model/preset_library.h"
#include "tarnwick_mcp/assets/shared_assets.h"
#include "tarnwick_mcp/catalogue/path_arguments.h"
#include "tarnwick_mcp/catalogue/output_paths.h"
#include "tarnwick_mcp/catalogue/scalar_arguments.h"
#include "tarnwick_mcp/catalogue/style_overrides.h"
#include "tarnwick_mcp/catalogue/video_edit_plan_arguments.h"
#include "tarnwick_mcp/catalogue/video_scalar_arguments.h"
#include "tarnwick_mcp/catalogue/zoom_plan_arguments.h"
#include "tarnwick_mcp/screenshot_tools/recommended_families.h"
#include "tarnwick_mcp/server/resource_bundle.h"
#include "tarnwick_mcp/video_tools/render_worker_client.h"
#include "tarnwick_mcp/video_tools/styled_video_outputs.h"

#include <algorithm>

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

fs::path fileURLPath(const std::string& text) { return fs::path(fileURLPathText(expandingTildeInPath(text))); }

// A FIFO, folder or device would only stall the worker until its deadline; it is refused here, at once. A missing
// source is left to the render, which names it.
void requireRegularSourceFile(const fs::path& source) {
  std::error_code error;
  // Symbolic links are followed, so a link to a regular video passes. A status that cannot be
  // read, for example in a folder without permission, is left to the render as well.
  const fs::file_status status = fs::status(source, error);
  if (error || !fs::exists(status) || fs::is_regular_file(status)) return;
  throw TarnwickMCPError("invalid_source_path",
                         "Source video at " + source.string() +
                             " is not a regular file; a folder, FIFO, socket or device cannot be styled.",
                         {"Pass the path of a video file; save a stream to a file first."}, false);
}

}  // namespace

// Arguments are checked in this order and the first bad one ends the call. The source must come
// before the device, because parseDeviceModel is given the source path.
StyleVideoInputs parseStyleVideoInputs(const json::Json& arguments) {
  StyleVideoInputs inputs;
  const auto source = pathArgument("source_path", arguments, "source_video_not_found",
                                   "Pass an existing MP4/MOV path, or call start_video_recording then "
                                   "stop_video_recording first.");
  if (!source)
    throw TarnwickMCPError("missing_source_path", "style_video requires source_path.",
                           {"Pass a local MP4 or MOV path produced by stop_connected_iphone_recording, "
                            "stop_video_recording, or simctl recordVideo."});
  inputs.sourceURL = fileURLPath(*source);
  inputs.aspectRatio = parseAspectRatio("aspect_ratio", arguments).value_or(AspectRatioPreset::square);
  // Comes after the default is filled in and before the other arguments are read, so a refused
  // ratio is reported ahead of any mistake in them.
  rejectAppStoreRatioForVideo(inputs.aspectRatio);
  // Size and frame rate are optional in the worker protocol, but the defaults of 1600 and 30 mean
  // that a request built from these inputs carries both.
  inputs.maxDimension = parseMaxDimension(arguments).value_or(1600.0);
  inputs.frameRate = parseFrameRate(arguments).value_or(30);
  inputs.presetName = stringArgument("preset", arguments).value_or("Frost");
  inputs.feature = stringArgument("feature", arguments);
  inputs.zoomCues = parseZoomPlan(arguments);
  inputs.editPlan = parseVideoEditPlan(arguments);
  inputs.device = parseDeviceModel(inputs.sourceURL.string(), stringArgument("device_model", arguments));
  // Both may be given; styledVideoOutputURL then uses output_path and does not look at output_dir.
  inputs.outputPath = outputPathArgument("output_path", arguments);
  inputs.outputDir = outputPathArgument("output_dir", arguments);
  // tapEvents is not read from the arguments, so it keeps its initial value unless a caller sets
  // it before styleVideoBody.
  return inputs;
}

// An output_path that names a file is used as the destination itself. One that names a folder,
// then output_dir, then the default folder, only say where an automatically named file goes.
// Nothing is created here.
fs::path styledVideoOutputURL(const StyleVideoInputs& inputs, const std::string& resolvedPresetName) {
  fs::path folder;
  if (inputs.outputPath) {
    const std::string expanded = expandingTildeInPath(*inputs.outputPath);
    const fs::path url = fileURLPath(*inputs.outputPath);
    if (!isDirectoryPath(expanded, url)) {
      fs::path file = pathWithExpectedExtension(url, "mp4");
      // The render puts hidden files with longer names beside the output, so the name needs room
      // to spare: the marker for clip.mp4 is 64 bytes longer than clip.mp4 itself, counting the
      // leading dot, the render tag, the UUID and the .committed ending.
      requireOutputFileNameFits(file, kRenderSiblingBytes);
      return file;
    }
    folder = url;
  } else if (inputs.outputDir) {
    folder = fileURLPath(*inputs.outputDir);
  } else {
    folder = defaultOutputDirectory();
  }
  std::string ratio(rawValue(inputs.aspectRatio));
  // A ratio written 9:16 appears in the file name as 9x16.
  std::replace(ratio.begin(), ratio.end(), ':', 'x');
  // The parts of "<source stem> " + automaticFilenameStem(feature, preset) + " styled video <ratio>", kept apart so
  // that a long one can be shortened.
  std::optional<std::string> feature = inputs.feature;
  // An empty feature counts as none, so it is not passed on as an empty part of the name.
  if (feature && feature->empty()) feature.reset();
  const fs::path file = automaticFilePath(
      folder, {inputs.sourceURL.stem().string(), feature, resolvedPresetName, "styled video", ratio}, "mp4");
  requireOutputFileNameFits(file, kRenderSiblingBytes);
  return file;
}

// Throws before rendering when no preset matches, when the match has no config, or when the source
// is something other than a regular file. Failures of the render itself pass through unchanged,
// and the tail is then not reached.
ToolOperation<StyledVideoResult> styleVideoBody(const StyleVideoInputs& inputs,
                                                const std::optional<json::Json>& arguments,
                                                const VideoRenderRunner& render) {
  const auto presets = PresetLibrary::bundledFirst(builtInPresetsURL(), PresetLibrary::defaultUserLibraryURL());
  ResolvedPreset resolved = resolvePreset(inputs.presetName, LibraryItemKind::video, inputs.aspectRatio, presets);
  if (!resolved.preset)
    throw TarnwickMCPError("preset_not_found",
                           "No video preset or recommended alias matched \"" + inputs.presetName + "\".",
                           {"Call list_presets with media_kind=video.", "Use Frost for the default styled video look."});
  if (!resolved.config)
    throw TarnwickMCPError("preset_has_no_config",
                           "Preset \"" + resolved.preset->name + "\" has no renderable video config.",
                           {"Call list_presets with media_kind=video and choose a preset with at least one native "
                            "aspect ratio."});
  // A copy, so the overrides leave the resolved preset as it was found; the tail is given both.
  PresetConfig config = *resolved.config;
  if (arguments) parseStyleOverrides(*arguments, config);
  requireRegularSourceFile(inputs.sourceURL);

  VideoRenderWorkerRequest request;
  request.sourceURL = inputs.sourceURL;
  // Uses the name of the preset that was found, not the text the caller typed, so an alias yields
  // a file named after the real preset. The tail still gets the typed name.
  request.outputURL = styledVideoOutputURL(inputs, resolved.preset->name);
  request.presetConfig = config;
  request.device = inputs.device;
  request.aspectRatio = inputs.aspectRatio;
  request.maxDimension = inputs.maxDimension;
  request.frameRate = inputs.frameRate;
  request.zoomCues = inputs.zoomCues;
  request.tapEvents = inputs.tapEvents;
  request.editPlan = inputs.editPlan;
  // A fresh identifier for each call keeps two renders to the same destination from sharing a
  // staging file or marker.
  request.transactionIdentifier = UUID::random();
  // An empty runner selects the isolated worker, which is also given the current call's stop
  // token; a runner passed in replaces that whole step.
  const VideoStyler::Result result =
      render ? render(request) : runIsolatedVideoRender(request);

  StyledVideoTailInputs tail{inputs.sourceURL, inputs.device,   inputs.presetName, inputs.aspectRatio,
                             inputs.maxDimension, inputs.feature, inputs.zoomCues,   inputs.tapEvents,
                             arguments,          resolved,       config,            result};
  return styleVideoTail(tail);
}

// The arguments are handed on as well as the parsed inputs, because the style overrides are read
// from the raw JSON once the preset is known.
ToolOperation<StyledVideoResult> styleVideoTool(const json::Json& arguments) {
  return styleVideoBody(parseStyleVideoInputs(arguments), arguments);
}

}  // namespace tarnwick
