#pragma once
// The entries of the three styled screenshot tools. Each obtains a decoded screenshot, reads the simple arguments,
// chooses the output file and hands everything to styledScreenshotBody.
//
// captureStyledScreenshotTool (capture_styled_screenshot, and capture_demo_screenshot with `demo`): resolves the
// simulator, stages the status bar when asked, captures into a work file "tarnwick-mcp-capture-<UUID>.png" in the
// temporary folder, clears the status bar when asked, decodes, and only then reads the styling arguments, so a
// bad styling argument fails after the status bar changed. Staging and clearing failures are warnings; the work
// file is removed on every way out. The demo flag only sets two defaults: max_dimension 1600 and a preset chosen
// from the workflow. Simulator client errors pass through.
//
// renderStyledScreenshotTool (render_styled_screenshot): styles the PNG or JPEG at source_path, with the demo
// defaults. "missing_source_path", "source_not_found", "source_decode_failed".
#include "TarnwickCore/simulator/simctl_client.h"
#include "platform/json/json.h"
#include "tarnwick_mcp/results/screenshot_records.h"
#include "tarnwick_mcp/server/tool_error.h"

namespace tarnwick {

ToolOperation<StyledCaptureResult> captureStyledScreenshotTool(SimctlClient& client, const json::Json& arguments,
                                                               bool demo);

ToolOperation<StyledCaptureResult> renderStyledScreenshotTool(const json::Json& arguments);

// The work file of one capture; removed with everything at that path when the object dies.
class TemporaryCaptureFile {
 public:
  TemporaryCaptureFile();
  ~TemporaryCaptureFile();
  TemporaryCaptureFile(const TemporaryCaptureFile&) = delete;
  TemporaryCaptureFile& operator=(const TemporaryCaptureFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tarnwick
