#pragma once
// Edge breathing: when a zoomed device runs off canvas edges, shrink it about the cut edges so every visible edge
// gets air while the cuts stay put. Pure functions in the renderer's canvas space (points, origin bottom-left,
// y up). The edge type is shared with the framing solver.
#include "platform/geometry/affine_transform.h"
#include "platform/geometry/geometry.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// How much air the styled-screenshot call asked for.
struct EdgeBreathingRequest {
  enum class Kind { fraction, off, equidistant };
  Kind kind = Kind::off;
  double value = 0;  // the fraction of the canvas's shorter side, for `fraction`

  static EdgeBreathingRequest fraction(double f) { return {Kind::fraction, f}; }
  static EdgeBreathingRequest off() { return {Kind::off, 0}; }
  static EdgeBreathingRequest equidistant() { return {Kind::equidistant, 0}; }
  // A NaN fraction equals nothing.
  bool operator==(const EdgeBreathingRequest& o) const {
    return kind == o.kind && (kind != Kind::fraction || value == o.value);
  }
};

struct EdgeBreathingPolicy {
  enum class Edge { top, bottom, left, right };
  static constexpr std::array<Edge, 4> allEdges{Edge::top, Edge::bottom, Edge::left, Edge::right};
  static std::string_view rawValue(Edge edge);
  static std::optional<Edge> edgeFromRawValue(std::string_view text);

  // A set of edges; iteration and listing always follow the case order top, bottom, left, right.
  class EdgeSet {
   public:
    EdgeSet() = default;
    EdgeSet(std::initializer_list<Edge> edges) {
      for (Edge e : edges) insert(e);
    }
    static EdgeSet all() { return {Edge::top, Edge::bottom, Edge::left, Edge::right}; }
    bool contains(Edge e) const { return bits_ & bit(e); }
    void insert(Edge e) { bits_ |= bit(e); }
    void erase(Edge e) { bits_ &= static_cast<std::uint8_t>(~bit(e)); }
    bool empty() const { return bits_ == 0; }
    int size() const { return __builtin_popcount(bits_); }
    EdgeSet complement() const { return EdgeSet(static_cast<std::uint8_t>(~bits_ & 0xF)); }
    std::vector<Edge> ordered() const;
    bool operator==(const EdgeSet&) const = default;

   private:
    explicit EdgeSet(std::uint8_t bits) : bits_(bits) {}
    static std::uint8_t bit(Edge e) { return static_cast<std::uint8_t>(1u << static_cast<int>(e)); }
    std::uint8_t bits_ = 0;
  };

  static constexpr double cornerClearanceFactor = 1.1;
  static constexpr double defaultTolerance = 1.0;
  static constexpr double minimumEquidistantBreathingFraction = 0.05;
  static constexpr double maximumBreathingFraction = 0.4;

  struct Air {
    enum class Kind { fixed, equidistant };
    Kind kind = Kind::fixed;
    double amount = 0;   // fixed
    double minimum = 0;  // equidistant
    double maximum = 0;  // equidistant

    static Air fixed(double a) { return {Kind::fixed, a, 0, 0}; }
    static Air equidistant(double minimum, double maximum) { return {Kind::equidistant, 0, minimum, maximum}; }
    bool operator==(const Air& o) const {
      return kind == o.kind && (kind == Kind::fixed ? amount == o.amount : minimum == o.minimum && maximum == o.maximum);
    }
  };

  enum class Outcome { applied, nothingCropped };

  struct Snap {
    enum class Direction { out, in };
    Direction direction = Direction::out;
    Edge edge = Edge::top;
    double fromScale = 1;
    double toScale = 1;
    bool operator==(const Snap&) const = default;
    static std::string_view rawValue(Direction d) { return d == Direction::out ? "out" : "in"; }
    static std::optional<Direction> directionFromRawValue(std::string_view text);
  };

  struct Solution {
    Outcome outcome = Outcome::applied;
    double zoomScale = 1;
    CGAffineTransform contentTransform;
    double scaleFactor = 1;
    EdgeSet bleedEdges;
    EdgeSet airEdges;
    CGRect deviceRectBefore;
    CGRect deviceRectAfter;
    std::vector<Snap> snaps;
    bool residualCornerViolation = false;
    std::optional<double> derivedBreathing;
    bool marginsEqualized = false;
    bool usedMinimumFloor = false;
    bool cappedAtMaximum = false;

    std::optional<Edge> bleedEdge() const;
    std::optional<Snap> snap() const { return snaps.empty() ? std::nullopt : std::optional<Snap>(snaps.front()); }
    bool operator==(const Solution&) const = default;
  };

  // The layout found for one device rectangle.
  struct Composition {
    double k = 1;
    double tx = 0;
    double ty = 0;
    EdgeSet bleedEdges;
    EdgeSet airEdges;
    std::optional<double> derivedAir;
    bool marginsEqualized = false;
    bool usedFloor = false;
    bool cappedAtMax = false;
  };

  // The device's rectangle on the canvas at a zoom; must be a pure function of the zoom.
  using DeviceRectSource = std::function<CGRect(double zoom)>;

  // How far the rect passes that canvas edge; negative when it stays inside.
  static double overshoot(Edge edge, const CGRect& deviceRect, CGSize canvas);
  static EdgeSet croppedEdges(const CGRect& deviceRect, CGSize canvas, double tolerance);
  // At most one edge per axis: the dominant cut and, when exactly one of its perpendicular pair is cut, that one.
  static EdgeSet effectiveBleedEdges(const CGRect& deviceRect, CGSize canvas, double tolerance);

  static std::optional<Composition> composition(const CGRect& deviceRect, CGSize canvas, const Air& air,
                                                double tolerance);
  static Composition fittedComposition(const CGRect& deviceRect, CGSize canvas, const Air& air);
  static std::vector<Edge> cornerViolatingEdges(const CGRect& deviceRect, CGSize canvas, double zoom,
                                                double cornerRadiusAtZoom1, double tolerance);

  static Solution solve(CGSize canvas, const Air& air, double requestedZoom, double cornerRadiusAtZoom1,
                        const DeviceRectSource& deviceRect, double tolerance = defaultTolerance);
  // `breathing` is a length in points: the same as a fixed air of that length.
  static Solution solve(CGSize canvas, double breathing, double requestedZoom, double cornerRadiusAtZoom1,
                        const DeviceRectSource& deviceRect, double tolerance = defaultTolerance);
};

}  // namespace tarnwick
