#pragma once
// capture_screenshot: the current screen of a booted simulator, unstyled, as a PNG at the chosen output file, with
// its pixel size as read back from disk (absent when the file cannot be read back). Reads udid, output_path and
// output_dir; the automatic name is "<simulator> raw <timestamp>.png". Raises nothing of its own: simulator
// client errors (and a folder that cannot be created) pass through, and a file a failed capture left is kept.
#include "TarnwickCore/simulator/simctl_client.h"
#include "platform/json/json.h"
#include "tarnwick_mcp/results/screenshot_records.h"
#include "tarnwick_mcp/server/tool_error.h"

namespace tarnwick {

ToolOperation<RawCaptureResult> captureScreenshotTool(SimctlClient& client, const json::Json& arguments);

}  // namespace tarnwick
