#pragma once
// Scalar arguments of the video tools: bounded integers with a default, the device model whose bezel frames the
// video, the refusal of the App Store ratio for video, and the frame rate. Each reader returns a value or throws
// TarnwickMCPError with retryable false. Pure.
#include "TarnwickCore/model/device_mockup.h"
#include "TarnwickCore/model/style_enums.h"
#include "platform/json/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// An integer (JSON integer, whole number, or a text of an optional sign and digits) within minimum...maximum;
// `defaultValue` (unchecked) when the key is missing. "invalid_<key>" otherwise.
std::int64_t integerArgumentInRange(std::string_view key, const json::Json& arguments, std::int64_t defaultValue,
                                    std::int64_t minimum, std::int64_t maximum);

// The mockup that `deviceModel` (already trimmed, or absent) names; when absent or blank, the one the source's
// file name names, else the iPhone 17 Pro. "invalid_device_model" when a given name matches no mockup.
DeviceMockup parseDeviceModel(const std::string& sourcePath, const std::optional<std::string>& deviceModel);

// "app_store_framing_screenshot_only" for the App Store ratio; every other ratio passes.
void rejectAppStoreRatioForVideo(AspectRatioPreset aspectRatio);

// frame_rate in 1...60; absent when not given. "invalid_frame_rate" otherwise.
std::optional<std::int64_t> parseFrameRate(const json::Json& arguments);

}  // namespace tarnwick
