/*
 * Checks the readers for single video arguments: frame rate, bounded integers, maximum dimension,
 * device model and the aspect ratio ban. Each reader either returns a value or throws a
 * TarnwickMCPError. Calls expected to fail go through refusalOf, which turns the exception into a
 * plain Refusal so that code, message and suggestions can be compared one by one. Tables cover the
 * readers with many input forms, and direct calls cover defaults and limits.
 */
#include "tarnwick_mcp/catalogue/video_scalar_arguments.h"

#include "tarnwick_mcp/catalogue/scalar_arguments.h"
#include "tarnwick_mcp/server/tool_error.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tarnwick;
using json::Json;

namespace {

struct Refusal {
  std::string code;
  std::string message;
  std::vector<std::string> suggestions;
};

// The error a reader threw; an empty code when it returned.
Refusal refusalOf(const std::function<void()>& read) {
  // Only TarnwickMCPError is turned into a Refusal. Another exception type leaves this function
  // and fails the test that called it.
  try {
    read();
  } catch (const TarnwickMCPError& error) {
    // Checked here so that each refusal in these tests is also required to be non-retryable,
    // without every caller repeating it.
    EXPECT_FALSE(error.retryable) << error.code;
    return {error.code, error.message, error.suggestions};
  }
  return {};
}

}  // namespace

// A rate must be a whole number from 1 to 60, but its JSON form may vary: 30.0 and "+24" are
// accepted, while 29.97, "30fps" and true count as not being numbers. Zero and 61 are numbers out
// of range and get a different message.
TEST(VideoScalarArguments, FrameRate) {
  struct Case {
    Json value;
    std::optional<std::int64_t> rate;
    std::string message;  // "" when accepted
  };
  const std::vector<Case> cases = {
      {60, 60, ""},
      {"+24", 24, ""},
      {30.0, 30, ""},
      {0, std::nullopt, "frame_rate must be between 1 and 60."},
      {61, std::nullopt, "frame_rate must be between 1 and 60."},
      {"30fps", std::nullopt, "frame_rate must be a number."},
      {29.97, std::nullopt, "frame_rate must be a number."},
      {true, std::nullopt, "frame_rate must be a number."},
  };
  for (const auto& c : cases) {
    const Json arguments{{"frame_rate", c.value}};
    // When the reader throws, the comparison inside the lambda never runs, so the nullopt in the
    // refused rows is just a filler.
    const auto refusal = refusalOf([&] { EXPECT_EQ(parseFrameRate(arguments), c.rate) << c.value; });
    EXPECT_EQ(refusal.message, c.message) << c.value;
    if (c.message.empty()) continue;
    EXPECT_EQ(refusal.code, "invalid_frame_rate");
    // One code covers both kinds of refusal, so the expected suggestion is picked by the message.
    EXPECT_EQ(refusal.suggestions, (std::vector<std::string>{c.message == "frame_rate must be a number."
                                                                 ? "Use an integer from 1 to 60, or omit frame_rate."
                                                                 : "Use 30 for faster v1 exports or 60 for smoother output."}));
  }
  // A missing rate is reported as nullopt and not replaced by a default, so the caller can tell
  // that none was given.
  EXPECT_EQ(parseFrameRate(Json::object()), std::nullopt);
}

TEST(VideoScalarArguments, IntegerInRange) {
  struct Case {
    Json value;
    std::int64_t expected;  // -1: refused
  };
  // An explicit null is refused, unlike a missing key, which yields the default. The string "5" is
  // read as a number, but " 5" with its blank is not.
  const std::vector<Case> cases = {{20, 20}, {20.0, 20}, {"5", 5}, {21, -1}, {" 5", -1}, {"", -1}, {true, -1},
                                   {8.5, -1}, {-1, -1}, {nullptr, -1}};
  for (const auto& c : cases) {
    const Json arguments{{"sample_count", c.value}};
    // Stays at -1 if the reader throws. That can stand for a refusal because the range begins at
    // 0, so -1 is never an accepted value.
    std::int64_t got = -1;
    const auto refusal = refusalOf([&] { got = integerArgumentInRange("sample_count", arguments, 8, 0, 20); });
    EXPECT_EQ(got, c.expected) << c.value;
    if (c.expected >= 0) continue;
    EXPECT_EQ(refusal.code, "invalid_sample_count");
    EXPECT_EQ(refusal.message, "sample_count must be an integer from 0 to 20.");
    EXPECT_EQ(refusal.suggestions, std::vector<std::string>{"Use a value in the documented range or omit sample_count."});
  }
  // The numbers after the arguments are the default, the minimum and the maximum, in that order.
  EXPECT_EQ(integerArgumentInRange("sample_count", Json::object(), 8, 0, 20), 8);
  EXPECT_EQ(integerArgumentInRange("sample_max_dimension", Json::object(), 900, 240, 1600), 900);
}

TEST(VideoScalarArguments, MaxDimension) {
  // Cutting 8000.5 down to an integer before the range check would let it through as 8000. The
  // limit itself is allowed, as the last check shows.
  const auto refusal = refusalOf([] { parseMaxDimension(Json{{"max_dimension", 8000.5}}); });
  EXPECT_EQ(refusal.code, "invalid_max_dimension");
  EXPECT_EQ(refusal.message, "max_dimension must be greater than 0 and no more than 8000.");
  EXPECT_EQ(parseMaxDimension(Json{{"max_dimension", 8000}}), 8000);
}

// An explicit model name comes first, then a name found in the file name, then iPhone 17 Pro. A
// name made of blanks counts as missing, so " \n" still leads to the iPhone Air in the path.
TEST(VideoScalarArguments, DeviceModel) {
  EXPECT_EQ(parseDeviceModel("/videos/raw.mp4", std::nullopt).id, DeviceMockup::iPhone17Pro().id);
  EXPECT_EQ(parseDeviceModel("/videos/iPhone Air recording.mp4", std::nullopt).id, DeviceMockup::iPhoneAir().id);
  EXPECT_EQ(parseDeviceModel("/videos/iPhone Air recording.mp4", std::string(" \n")).id,
            DeviceMockup::iPhoneAir().id);
  EXPECT_EQ(parseDeviceModel("/videos/raw.mp4", std::string("iPhone 17 Pro Max")).id,
            DeviceMockup::iPhone17ProMax().id);
  // An unknown explicit name is an error; it doesn't fall back to the file name or the default
  // model.
  const auto refusal = refusalOf([] { parseDeviceModel("/videos/raw.mp4", std::string("Pixel 9")); });
  EXPECT_EQ(refusal.code, "invalid_device_model");
  EXPECT_EQ(refusal.message, "Tarnwick does not have an exact MCP bezel for \"Pixel 9\".");
  EXPECT_EQ(refusal.suggestions,
            (std::vector<std::string>{"Use iPhone 17 Pro, iPhone 17 Pro Max, iPhone 17e, iPhone 16e, or iPhone Air.",
                                      "Omit device_model to infer it from a connected-iPhone recording filename."}));
}

TEST(VideoScalarArguments, AppStoreRatioIsForScreenshotsOnly) {
  // Runs over the whole preset list, so a preset added there is expected to be allowed for video
  // unless this test is changed too.
  for (AspectRatioPreset ratio : allAspectRatioPresets) {
    const auto refusal = refusalOf([&] { rejectAppStoreRatioForVideo(ratio); });
    if (ratio != AspectRatioPreset::appStoreIPhone) {
      EXPECT_EQ(refusal.code, "") << rawValue(ratio);
      continue;
    }
    EXPECT_EQ(refusal.code, "app_store_framing_screenshot_only");
    EXPECT_EQ(refusal.message, "aspect_ratio app_store is currently supported for screenshots only.");
    EXPECT_EQ(refusal.suggestions,
              std::vector<std::string>{"Use 9:16 for vertical video output, or render App Store screenshots via "
                                       "capture_styled_screenshot / render_styled_screenshot."});
  }
}
