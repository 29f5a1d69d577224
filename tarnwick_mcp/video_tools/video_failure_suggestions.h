#pragma once
#include "TarnwickCore/video/video_failure.h"

#include <string>
#include <vector>

namespace tarnwick {

// The one suggestion sentence for a render failure, chosen by its case alone.
std::vector<std::string> videoFailureSuggestions(const VideoStylerFailure& failure);
std::vector<std::string> videoFailureSuggestions(VideoStylerFailure::Kind kind);

}  // namespace tarnwick
