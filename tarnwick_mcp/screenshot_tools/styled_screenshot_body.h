#pragma once
// The one styling body behind capture_styled_screenshot, capture_demo_screenshot and render_styled_screenshot.
// The entries decode the screenshot, choose the output file and read the simple arguments; the body resolves the
// preset, applies the composition and override rules, checks the screenshot's content under the spotlight and
// annotations, renders, writes the PNG and builds the result record (captureSource "file", no simulator fields,
// no recipe). Everything that does not stop the call is told as a warning, in the order the steps run.
//
// Errors: "preset_not_found", "preset_has_no_config", "styled_render_failed" (retryable), argument errors of the
// framing, number and style-override readers, "invalid_edge_breathing", and the file-system errors of creating the
// output folder and writing the PNG, all passed on unchanged. Nothing is written before the PNG; nothing after it
// can fail the call. Synchronous; keeps no state between calls.
#include "TarnwickCore/model/style_enums.h"
#include "platform/image/image.h"
#include "platform/json/json.h"
#include "tarnwick_mcp/catalogue/annotation_arguments.h"
#include "tarnwick_mcp/catalogue/screenshot_arguments.h"
#include "tarnwick_mcp/catalogue/series_metadata.h"
#include "tarnwick_mcp/results/screenshot_records.h"
#include "tarnwick_mcp/server/tool_error.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick {

struct StyledScreenshotInputs {
  Image screenshot;                        // the unstyled screenshot
  std::optional<std::string> sourcePath;   // absent for simulator captures
  std::filesystem::path outputFile;        // absolute; its folder is created when missing
  AspectRatioPreset aspectRatio = AspectRatioPreset::square;
  std::optional<double> maxDimension;      // dropped for App Store
  std::optional<std::string> presetName;   // a family, preset name or UUID
  ScreenshotComposition composition = ScreenshotComposition::fullDevice;
  bool compositionGiven = false;
  std::optional<std::string> focusRegion;  // trimmed, as the agent passed it
  std::optional<std::string> workflow;
  std::optional<std::string> feature;
  std::optional<SeriesMetadata> series;
  AnnotationParse annotations;
};

// `arguments` is the tool's whole argument map (after the framing recipe); the remaining styling arguments are
// read from it.
ToolOperation<StyledCaptureResult> styledScreenshotBody(const StyledScreenshotInputs& inputs,
                                                        const json::Json& arguments);

// A fraction as a whole percentage, halves away from zero: 0.125 gives "13".
std::string percentText(double fraction);

}  // namespace tarnwick
