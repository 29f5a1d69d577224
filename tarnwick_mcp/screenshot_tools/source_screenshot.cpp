/*
 * Decodes the screenshot at a path and folds the two decode exceptions it catches into one error
 * code, so an oversized image and an unreadable one reach the caller as the same kind of failure
 * with different advice. The limit in the text is built from Image's own constants, so the wording
 * follows them when they change.
 */
#include "tarnwick_mcp/screenshot_tools/source_screenshot.h"

#include "platform/image/image_io.h"
#include "tarnwick_mcp/server/tool_error.h"

namespace tarnwick {
namespace {

// The integer division in sizeLimitText drops any remainder: a limit of 2,500,000 would be worded
// as 2 million.
static_assert(Image::kMaxPixels % 1'000'000 == 0, "the limit is worded in millions of pixels");

std::string sizeLimitText() {
  return std::to_string(Image::kMaxSide) + " pixels a side and " + std::to_string(Image::kMaxPixels / 1'000'000) +
         " million pixels in all";
}

}  // namespace

Image decodeSourceScreenshot(const std::string& path, const std::string& message, const std::string& suggestion) {
  try {
    return decodeImageFile(path);
  } catch (const ImageTooLargeError& e) {
    const std::string size = std::to_string(e.size().width) + "x" + std::to_string(e.size().height);
    const std::string limit = sizeLimitText();
    throw TarnwickMCPError("source_decode_failed",
                           message + " The image is " + size + " pixels, over the limit of " + limit + ".",
                           {"Scale the screenshot down to at most " + limit +
                            ", for example to the device's native screen size, and pass the smaller file."},
                           false);
  } catch (const ImageDecodeError&) {
    throw TarnwickMCPError("source_decode_failed", message, {suggestion}, false);
  }
}

}  // namespace tarnwick
