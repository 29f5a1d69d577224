/*
 * Turns single arguments of the video tools into checked values, or throws an error that tells the
 * caller what to send instead. The readers share no state and do not depend on each other, so they
 * can be called in whatever order gives the most useful first error. An argument that is not given
 * is not an error: it leads to a default, a guess from the file name, or an empty result.
 */
#include "tarnwick_mcp/catalogue/video_scalar_arguments.h"

#include "TarnwickCore/validation/unicode_text.h"
#include "tarnwick_mcp/catalogue/scalar_arguments.h"
#include "tarnwick_mcp/server/tool_error.h"

#include <filesystem>

namespace tarnwick {

std::int64_t integerArgumentInRange(std::string_view key, const Json& arguments, std::int64_t defaultValue,
                                    std::int64_t minimum, std::int64_t maximum) {
  const Json* value = argumentValue(key, arguments);
  // The default is returned before the range test, so a caller may pass one outside
  // minimum...maximum to mark a missing argument.
  if (!value) return defaultValue;
  const auto integer = argumentIntegerValue(*value);
  // The empty case is tested first because the comparisons dereference the value. With a range of
  // 1 to 60, both 0 and 61 throw, while 1 and 60 pass.
  if (!integer || *integer < minimum || *integer > maximum) {
    const std::string name(key);
    throw TarnwickMCPError("invalid_" + name,
                           name + " must be an integer from " + std::to_string(minimum) + " to " +
                               std::to_string(maximum) + ".",
                           {"Use a value in the documented range or omit " + name + "."}, false);
  }
  return *integer;
}

DeviceMockup parseDeviceModel(const std::string& sourcePath, const std::optional<std::string>& deviceModel) {
  // Trimming serves only this blank test; the text goes to the matching below unchanged.
  if (!deviceModel || unicode::trimmedWhitespaceAndNewlines(*deviceModel).empty()) {
    // Only the last path component is examined, so a device name in a parent folder has no effect
    // on the choice.
    return DeviceMockup::detectDevice(std::filesystem::path(sourcePath).filename().string());
  }
  if (auto mockup = DeviceMockup::matching(*deviceModel)) return *mockup;
  throw TarnwickMCPError("invalid_device_model",
                         "Tarnwick does not have an exact MCP bezel for \"" + *deviceModel + "\".",
                         {"Use iPhone 17 Pro, iPhone 17 Pro Max, iPhone 17e, iPhone 16e, or iPhone Air.",
                          "Omit device_model to infer it from a connected-iPhone recording filename."},
                         false);
}

void rejectAppStoreRatioForVideo(AspectRatioPreset aspectRatio) {
  if (aspectRatio != AspectRatioPreset::appStoreIPhone) return;
  throw TarnwickMCPError("app_store_framing_screenshot_only",
                         "aspect_ratio app_store is currently supported for screenshots only.",
                         {"Use 9:16 for vertical video output, or render App Store screenshots via "
                          "capture_styled_screenshot / render_styled_screenshot."},
                         false);
}

// An empty result leaves the choice of rate to the caller. Both refusals share one code but differ
// in text: a value that cannot be read as an integer gets the first message, and 0 or 61 gets the
// second.
std::optional<std::int64_t> parseFrameRate(const Json& arguments) {
  const Json* value = argumentValue("frame_rate", arguments);
  if (!value) return std::nullopt;
  const auto integer = argumentIntegerValue(*value);
  if (!integer) {
    throw TarnwickMCPError("invalid_frame_rate", "frame_rate must be a number.",
                           {"Use an integer from 1 to 60, or omit frame_rate."}, false);
  }
  if (*integer < 1 || *integer > 60) {
    throw TarnwickMCPError("invalid_frame_rate", "frame_rate must be between 1 and 60.",
                           {"Use 30 for faster v1 exports or 60 for smoother output."}, false);
  }
  return integer;
}

}  // namespace tarnwick
