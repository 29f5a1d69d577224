/*
 * Takes the absolute difference of the two paddings, so a decrease counts like an increase and NaN
 * gives false.
 */
#include "TarnwickCore/framing/padding_warning_policy.h"

#include <cmath>

namespace tarnwick::PaddingWarningPolicy {

bool shouldWarnAboutAdjustment(std::optional<double> original, std::optional<double> adjusted, bool overridden) {
  if (!original || overridden || !adjusted) return false;
  return std::fabs(*original - *adjusted) > reportableDelta;
}

}  // namespace tarnwick::PaddingWarningPolicy
