/*
 * Works out how far a spotlighted phone is enlarged and at which height it is focused. The zoom
 * comes first: a wanted value taken from the side gutters, held down by the space the sides must
 * keep and by the ratio's cap. With that zoom fixed, the focus words choose a band, and for top or
 * bottom the focus fraction is solved so that the near edge stops at the breathing margin. What
 * was reduced or missed on the way becomes a warning.
 */
#include "tarnwick_mcp/catalogue/spotlight_zoom.h"

#include "TarnwickCore/framing/manual_zoom_policy.h"
#include "TarnwickCore/render/ci_image_export_renderer.h"
#include "platform/util/number_format.h"
#include "tarnwick_mcp/catalogue/screenshot_arguments.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace tarnwick {
namespace {

struct RatioShares {
  double gutter;   // background left on each side at the wanted zoom, as a share of the canvas width
  double minSide;  // the least background on each side
};

// A ratio without a case gets the same shares as square. In each row minSide is smaller than
// gutter, so the side limit falls below the wanted zoom only through the padding term in
// solveSpotlightZoom.
RatioShares shares(AspectRatioPreset ratio) {
  switch (ratio) {
    case AspectRatioPreset::sixteenNine: return {0.27, 0.18};
    case AspectRatioPreset::square: return {0.18, 0.12};
    case AspectRatioPreset::fourThree: return {0.22, 0.15};
    case AspectRatioPreset::nineSixteen: return {0.12, 0.085};
    case AspectRatioPreset::appStoreIPhone: return {0.12, 0.085};
    case AspectRatioPreset::tall: return {0.16, 0.105};
    case AspectRatioPreset::portrait: return {0.16, 0.105};
  }
  return {0.18, 0.12};
}

constexpr double kSidePaddingShare = 0.35;
constexpr double kBreathingShare = 0.055;
constexpr double kReductionTolerance = 0.01;
constexpr int kBisectionSteps = 28;
// The pan limit of the renderer's zoom: within one ulp of (1 - 1/sqrt(5)) / 2.
constexpr double kPanLimitFactor = 0.27639320225002106;

// The root of d in p...q by bisection, keeping the end whose sign matches the reference.
double bisect(const std::function<double(double)>& d, double p, double q) {
  // The ends must not lie on the same side of zero, which the callers test first. From a width of
  // 0.5, 28 halvings leave about 1.9e-9.
  double r = d(p);
  for (int i = 0; i < kBisectionSteps; ++i) {
    const double m = (p + q) / 2;
    const double dm = d(m);
    if ((dm < 0) == (r < 0)) {
      p = m;
      r = dm;
    } else {
      q = m;
    }
  }
  return (p + q) / 2;
}

}  // namespace

SpotlightZoomSolution solveSpotlightZoom(const std::optional<std::string>& focusRegion, AspectRatioPreset ratio,
                                         const DeviceMockup& device, double devicePadding) {
  const double W = device.frameSize.width;
  const double H = device.frameSize.height;
  const double pad = devicePadding * std::max(W, H);
  const CGSize canvas = CIImageExportRenderer::calculateCanvasSize(device.frameSize, pad, ratio);
  const double cw = canvas.width;
  const double ch = canvas.height;
  const RatioShares share = shares(ratio);

  const double sideMin = std::max(share.minSide * cw, kSidePaddingShare * pad);
  double zFit = (cw - 2 * sideMin) / W;
  // The negated comparison also turns NaN into 1.
  if (!(zFit >= 1)) zFit = 1;
  double zWanted = (cw - 2 * share.gutter * cw) / W;
  if (!(zWanted >= 1)) zWanted = 1;
  const double zoom = std::min(std::min(zWanted, zFit), ManualZoomPolicy::safeCompositionCap(ratio));

  const double tb = std::max(kBreathingShare * ch, kSidePaddingShare * pad);
  // Negative once the zoomed phone is taller than the padded canvas. With ch 1000, pad 100, H 800
  // and zoom 1.5 it is 800 - 1200 = -400, so focus 0 shifts the phone down by 200 and brings its
  // top into view.
  const double slack = std::max(0.0, ch - 2 * pad) - H * zoom;
  const double limit = kPanLimitFactor * H * zoom + ch / 2;
  auto shift = [&](double f) { return std::clamp((0.5 - f) * slack, -limit, limit); };
  auto bottomEdge = [&](double f) { return ch / 2 - H * zoom / 2 + shift(f); };
  auto topEdge = [&](double f) { return ch / 2 + H * zoom / 2 + shift(f); };

  SpotlightZoomSolution out;
  out.zoomScale = zoom;
  double f = 0.5;
  bool nearestValid = false;
  const SpotlightFocusBand band = spotlightFocusBand(focusRegion);
  if (band == SpotlightFocusBand::top) {
    // Continuing those numbers, the margin is max(55, 35) = 55 and the top edge should sit at 945.
    // It is at 900 for focus 0 and 1100 for 0.5, so a root lies between: 0.1125, reported as 11.25
    // percent.
    const std::function<double(double)> d = [&](double v) { return topEdge(v) - (ch - tb); };
    const double d0 = d(0), dHalf = d(0.5);
    if (d0 * dHalf > 0) {
      nearestValid = true;
      f = std::abs(d0) < std::abs(dHalf) ? 0 : 0.5;
    } else {
      f = bisect(d, 0, 0.5);
    }
  } else if (band == SpotlightFocusBand::bottom) {
    const std::function<double(double)> d = [&](double v) { return bottomEdge(v) - tb; };
    const double dHalf = d(0.5), d1 = d(1);
    if (dHalf * d1 > 0) {
      nearestValid = true;
      f = std::abs(d1) > std::abs(dHalf) ? 0.5 : 1;
    } else {
      f = bisect(d, 0.5, 1);
    }
  }
  out.focusY = 100 * f;

  // Smaller gaps would hardly show in the two printed decimals.
  if (std::abs(zoom - zWanted) > kReductionTolerance) {
    out.warnings.push_back("Reduced spotlight zoom from " + fixedNumberText(zWanted, 2) + "x to " +
                           fixedNumberText(zoom, 2) + "x to preserve visible side background.");
  }
  if (band != SpotlightFocusBand::center) {
    out.warnings.emplace_back(
        "Solved spotlight focus to keep the near phone edge off the canvas edge while allowing the far edge to crop.");
  }
  if (nearestValid) {
    out.warnings.emplace_back(
        "Used the nearest valid spotlight focus because the requested breathing-room target could not be solved "
        "exactly for this canvas.");
  }
  return out;
}

}  // namespace tarnwick
