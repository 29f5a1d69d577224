#pragma once
// Finds in a screen recording the frame where the screen turned into what it shows at a later moment: the video's
// own evidence of when something appeared, finer than screenshots taken a second apart.
#include <filesystem>
#include <optional>

namespace tarnwick {

// The time of the frame after `from` and up to `to` (seconds on the video's clock) where the screen settled into what
// it shows at `to`: the frame after the last change between neighbouring frames that stands out from noise (a tenth
// of the window's largest change), past any state the screen went through on the way. Nothing when the window shows
// one screen throughout, holds no later frame, or the video cannot be read. Never throws.
std::optional<double> firstFrameTurningInto(const std::filesystem::path& video, double from, double to);

}  // namespace tarnwick
