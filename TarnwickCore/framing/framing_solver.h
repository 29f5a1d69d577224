#pragma once
// Framing: which part of the screen content must be seen (show), how much air surrounds the device (margin), and
// which part of the canvas it occupies (place). Pure values and functions; coordinates top-down (y grows down):
// show rects in device-content space (0...1), place rects canvas-normalised, everything else in canvas points.
#include "TarnwickCore/framing/edge_breathing_policy.h"
#include "platform/geometry/affine_transform.h"
#include "platform/geometry/geometry.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct DeviceMockup;

struct FramingSolver {
  using Edge = EdgeBreathingPolicy::Edge;
  using EdgeSet = EdgeBreathingPolicy::EdgeSet;

  static constexpr double fullDeviceDefaultMargin = 0.12;
  static constexpr double croppedDefaultMargin = 0.15;
  static constexpr double maximumMarginFraction = 0.45;
  static constexpr double minimumShowSpan = 0.02;
  static constexpr double bleedEpsilon = 0.005;

  struct Show {
    enum class Kind { rect, fullDevice };
    Kind kind = Kind::fullDevice;
    CGRect rect;  // device-content space, for `rect`

    static Show fullDevice() { return {}; }
    static Show ofRect(CGRect r) { return {Kind::rect, r}; }
    // The named region, or full device for "full-device", "device" and "full"; names are normalised first.
    static std::optional<Show> named(std::string_view name);
    static const std::map<std::string, CGRect>& namedShowRegions();
    bool operator==(const Show& o) const { return kind == o.kind && (kind == Kind::fullDevice || rect == o.rect); }
  };

  struct Place {
    CGRect rect;  // canvas-normalised
    bool isExplicitRect = false;
    std::optional<std::string> name;

    static std::optional<Place> named(std::string_view name);
    static const std::map<std::string, CGRect>& namedPlaceRects();
    // An explicit place, unchanged (the solve clamps it).
    static Place fromRect(CGRect r) { return {r, true, std::nullopt}; }
    static Place center() { return {CGRect(0, 0, 1, 1), false, "center"}; }
    bool operator==(const Place&) const = default;
  };

  struct Request {
    Show show;
    std::optional<double> margin;  // fraction of the canvas's shorter side
    std::optional<Place> place;
    bool operator==(const Request&) const = default;
  };

  struct DeviceGeometry {
    CGSize silhouetteSize;
    CGRect contentRect;
    double cornerRadius = 0;

    static DeviceGeometry from(const DeviceMockup& device, bool showBezel);
    bool operator==(const DeviceGeometry&) const = default;
  };

  struct CornerSnap {
    enum class Resolution { deepened, fullEdge };
    Edge edge = Edge::top;
    Resolution resolution = Resolution::deepened;

    static std::string_view rawValue(Resolution r) { return r == Resolution::deepened ? "deepened" : "fullEdge"; }
    static std::optional<Resolution> resolutionFromRawValue(std::string_view text);
    bool operator==(const CornerSnap&) const = default;
  };

  struct ZoomEquivalent {
    double scale = 1;
    double focusX = 0.5;
    double focusY = 0.5;
    bool operator==(const ZoomEquivalent&) const = default;
  };
  using LegacyZoom = ZoomEquivalent;

  struct Solution {
    CGSize canvas;
    CGRect deviceRect;
    double scale = 1;
    EdgeSet bleedEdges;
    EdgeSet airEdges;
    std::map<Edge, double> margins;
    double marginFraction = 0;
    std::optional<CGRect> visibleContentRect;
    std::optional<CGRect> requestedShowRect;
    std::vector<CornerSnap> snaps;
    std::vector<std::string> warnings;
    ZoomEquivalent zoomEquivalent;

    // Moves a device drawn at `naturalDeviceRect` in the renderer's y-up canvas onto `deviceRect`.
    CGAffineTransform contentTransform(const CGRect& naturalDeviceRect, double canvasHeight) const;
  };

  // The square show rect an older zoom (scale about a focus) sees.
  static CGRect showRect(double legacyZoomScale, double focusX, double focusY);
  static LegacyZoom legacyZoom(const CGRect& showRect);

  // Never fails: every out-of-range input is repaired and each repair leaves one warning.
  static Solution solve(const Request& request, CGSize canvas, const DeviceGeometry& device);

  // Lower-cased, trimmed, "_" and " " written "-".
  static std::string normalizedName(std::string_view name);
};

}  // namespace tarnwick
