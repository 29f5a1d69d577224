/*
 * Captures a booted simulator's screen to a file, then reads the file back to report its pixel
 * size. The steps run in order: the device supplies the file name, and the capture must finish
 * before the read.
 */
#include "tarnwick_mcp/screenshot_tools/raw_capture_tool.h"

#include "platform/image/image_io.h"
#include "platform/util/iso8601.h"
#include "tarnwick_mcp/catalogue/output_paths.h"
#include "tarnwick_mcp/catalogue/scalar_arguments.h"
#include "tarnwick_mcp/screenshot_tools/screenshot_output_location.h"

#include <chrono>

namespace tarnwick {

ToolOperation<RawCaptureResult> captureScreenshotTool(SimctlClient& client, const json::Json& arguments) {
  // Resolved first so that a device error surfaces before an output location is worked out.
  const SimulatorDevice simulator = client.resolveBootedDevice(stringArgument("udid", arguments));
  const auto destination =
      screenshotOutputFile(arguments, {simulator.name, std::string("raw"), automaticFilenameTimestamp()});
  client.captureScreenshot(simulator.udid, destination);

  RawCaptureResult result;
  result.path = destination.string();
  // Read back whole: a file that does not decode has no trustworthy size.
  if (const auto image = readImageFile(destination)) {
    result.width = image->width();
    result.height = image->height();
  }
  result.simulator = simulator.name;
  result.udid = simulator.udid;
  // Taken after the capture and read-back, so it can be slightly later than the time in an
  // automatic file name.
  result.createdAt = iso8601::textWithFractionalSeconds(std::chrono::system_clock::now());
  return {result, {{"raw_screenshot", result.path, "image/png"}}, {}};
}

}  // namespace tarnwick
