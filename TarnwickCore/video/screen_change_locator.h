#pragma once
// Finds in a screen recording the frame where the screen turned into what it shows at a later moment: the video's
// own evidence of when something appeared, finer than screenshots taken a second apart.
#include <filesystem>
#include <optional>

namespace tarnwick {

// The time of the first frame after `from` and up to `to` (seconds on the video's clock) that looks more like the
// frame shown at `to` than like the one shown at `from`. Nothing when those two look alike (nothing changed in
// between), when the window holds no later frame, or when the video cannot be read. Never throws.
std::optional<double> firstFrameTurningInto(const std::filesystem::path& video, double from, double to);

}  // namespace tarnwick
