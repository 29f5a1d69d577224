#pragma once
// Whether a change the program made to a preset's device padding is large enough to tell the agent about. Pure.
#include <optional>

namespace tarnwick::PaddingWarningPolicy {

inline constexpr double reportableDelta = 0.01;

// False without both paddings or when the agent set the padding itself; otherwise true exactly when they differ
// by more than reportableDelta.
bool shouldWarnAboutAdjustment(std::optional<double> originalPadding, std::optional<double> adjustedPadding,
                               bool devicePaddingExplicitlyOverridden);

}  // namespace tarnwick::PaddingWarningPolicy
