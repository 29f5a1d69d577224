#pragma once
// The halftone dot screen laid over a background. It works on an image whose longer side is 1600 pixels, whatever
// the canvas, and the renderer scales the dots up to its canvas.
#include <optional>

#include "TarnwickCore/model/asset_providing.h"
#include "TarnwickCore/model/background.h"
#include "TarnwickCore/model/style_enums.h"
#include "platform/geometry/geometry.h"
#include "platform/image/image.h"

namespace tarnwick::HalftoneGenerator {

inline constexpr double workingMaxDimension = 800;
inline constexpr double workingPixelScale = 2;

// The size scaled so that its longer side is 800; (0, 0) unless both sides are above 0.
CGSize workingSize(CGSize size);
// workingSize · 2: a longer side of 1600.
CGSize workingPixelSize(CGSize size);
// dot size · 2.5
double dotScreenWidth(double dotSize);

// The background at `size` pixels: a gradient spanning half the diagonal, a flat colour, clear, or the picture
// (filled, centred, blurred in its own pixels). Nothing for a picture that cannot be found.
std::optional<Image> backgroundImage(const BackgroundSelection& selection, CGSize size, double blurRadius,
                                     const AssetProviding& assets);

// The dot screen of the image: "Black" gives dark dots on white, "White" light dots on black. Nothing for an
// empty image or a dot size that gives no screen.
std::optional<Image> dotPattern(const Image& source, double dotSize, HalftoneColorMode colorMode);

}  // namespace tarnwick::HalftoneGenerator
