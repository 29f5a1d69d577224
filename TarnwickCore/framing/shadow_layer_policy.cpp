/*
 * Scales one radius and opacity by fixed factors: radius 10 and opacity 2 give a contact layer of
 * {3.8, 0.95, 2.2} and an ambient one of {16, 0.45, 5.5}.
 */
#include "TarnwickCore/framing/shadow_layer_policy.h"

#include <algorithm>

namespace tarnwick::ShadowLayerPolicy {

std::optional<Layers> derive(double r, double o) {
  if (!(r > 0) || !(o > 0)) return std::nullopt;
  const double capped = std::min(o, 1.0);
  return Layers{
      .contact = {0.38 * r, std::min(0.95 * capped, 1.0), 0.22 * r},
      .ambient = {1.6 * r, std::min(0.45 * capped, 1.0), 0.55 * r},
  };
}

}  // namespace tarnwick::ShadowLayerPolicy
