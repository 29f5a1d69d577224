#pragma once
// The screenshot a user passes to a tool by path, decoded, or the "source_decode_failed" error that says why not.
#include "platform/image/image.h"

#include <string>

namespace tarnwick {

// The image at `path` (a PNG or JPEG). When it cannot be decoded, throws TarnwickMCPError "source_decode_failed"
// (not retryable) with `message` and `suggestion`; for an image over Image's size limit, the message goes on with
// its size and the limit, and the suggestion is to scale it down.
Image decodeSourceScreenshot(const std::string& path, const std::string& message, const std::string& suggestion);

}  // namespace tarnwick
