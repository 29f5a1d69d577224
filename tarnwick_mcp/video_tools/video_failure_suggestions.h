#pragma once
#include "TarnwickCore/video/video_failure.h"

#include <string>
#include <vector>

namespace tarnwick {

// The one suggestion sentence for a render failure, chosen by its case, or for a source whose own data is damaged.
std::vector<std::string> videoFailureSuggestions(const VideoStylerFailure& failure);
std::vector<std::string> videoFailureSuggestions(VideoStylerFailure::Kind kind);

// Whether trying the same render again could help: not when the source's own data is damaged.
bool videoFailureRetryable(const VideoStylerFailure& failure);

// For a source that does not open as a video at all.
inline constexpr const char* kUnreadableSourceSuggestion =
    "Pass a local video file (MP4, MOV, MKV or WebM) with a readable video track; retrying the same file cannot help.";

}  // namespace tarnwick
