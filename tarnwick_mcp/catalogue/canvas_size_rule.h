#pragma once
// The renderer's canvas size for a device of `contentSize` with `padding` points of air on an aspect ratio: the
// short side grows until the ratio holds, so content plus padding always fits.
#include "TarnwickCore/model/style_enums.h"

#include <algorithm>

namespace tarnwick {

inline CGSize calculateCanvasSize(CGSize contentSize, double padding, AspectRatioPreset aspectRatio) {
  const double r = ratio(aspectRatio);
  if (r > 1) {
    const double width = std::max(contentSize.width + 2 * padding, (contentSize.height + 2 * padding) * r);
    return {width, width / r};
  }
  const double height = std::max(contentSize.height + 2 * padding, (contentSize.width + 2 * padding) / r);
  return {height * r, height};
}

}  // namespace tarnwick
