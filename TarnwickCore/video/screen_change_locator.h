#pragma once
// Finds in a screen recording the frame where the screen turned into what it shows at a later moment: the video's
// own evidence of when something appeared, finer than screenshots taken a second apart.
#include <filesystem>
#include <optional>

namespace tarnwick {

// The time of the frame after `from` and up to `to` (seconds on the video's clock) from which on the picture stays
// close to the one shown at `to` (within a quarter of the window's largest difference from it): where the screen
// settled into its final state, past any state it went through on the way. Nothing when the window shows one screen
// throughout or starts in the final state, when it holds no later frame, or when the video cannot be read. Never
// throws.
std::optional<double> firstFrameTurningInto(const std::filesystem::path& video, double from, double to);

}  // namespace tarnwick
