/*
 * Finds which canvas edges cut the device, then a uniform scale and shift that open air on the
 * other edges. solve first checks that something is cropped, then may change the zoom so that no
 * cut runs through a rounded corner, and only then lays out the rectangle at the final zoom.
 * Overshoot is the shared measure: it decides which edges count as cut, whether a cut clears the
 * corner, and where the zoom searches stop. The layout comes from composition while an edge is
 * still cut, and from fittedComposition when the zoom change has brought the device inside.
 */
#include "TarnwickCore/framing/edge_breathing_policy.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnwick {

using Edge = EdgeBreathingPolicy::Edge;
using EdgeSet = EdgeBreathingPolicy::EdgeSet;

std::string_view EdgeBreathingPolicy::rawValue(Edge edge) {
  switch (edge) {
    case Edge::top: return "top";
    case Edge::bottom: return "bottom";
    case Edge::left: return "left";
    case Edge::right: return "right";
  }
  return "top";
}

std::optional<Edge> EdgeBreathingPolicy::edgeFromRawValue(std::string_view text) {
  for (Edge e : allEdges)
    if (rawValue(e) == text) return e;
  return std::nullopt;
}

std::optional<EdgeBreathingPolicy::Snap::Direction> EdgeBreathingPolicy::Snap::directionFromRawValue(std::string_view text) {
  if (text == "out") return Direction::out;
  if (text == "in") return Direction::in;
  return std::nullopt;
}

std::vector<Edge> EdgeSet::ordered() const {
  std::vector<Edge> edges;
  for (Edge e : EdgeBreathingPolicy::allEdges)
    if (contains(e)) edges.push_back(e);
  return edges;
}

std::optional<Edge> EdgeBreathingPolicy::Solution::bleedEdge() const {
  // Two cut edges, such as top and left, give no single answer, just as none does.
  if (bleedEdges.size() != 1) return std::nullopt;
  return bleedEdges.ordered().front();
}

double EdgeBreathingPolicy::overshoot(Edge edge, const CGRect& r, CGSize canvas) {
  switch (edge) {
    // With y up the top edge is maxY: on a canvas 800 high, a maxY of 850 overshoots the top by
    // 50, and a minY of 30 gives -30 at the bottom.
    case Edge::top: return r.maxY() - canvas.height;
    case Edge::bottom: return -r.minY();
    case Edge::left: return -r.minX();
    case Edge::right: return r.maxX() - canvas.width;
  }
  return 0;
}

EdgeSet EdgeBreathingPolicy::croppedEdges(const CGRect& r, CGSize canvas, double tolerance) {
  EdgeSet set;
  for (Edge e : allEdges)
    if (overshoot(e, r, canvas) > tolerance) set.insert(e);
  return set;
}

EdgeSet EdgeBreathingPolicy::effectiveBleedEdges(const CGRect& r, CGSize canvas, double tolerance) {
  const EdgeSet cropped = croppedEdges(r, canvas, tolerance);
  if (cropped.empty()) return {};
  std::optional<Edge> dominant;
  double best = 0;
  for (Edge e : cropped.ordered()) {
    const double o = overshoot(e, r, canvas);
    // The strict comparison leaves a tie with the earlier edge in case order.
    if (!dominant || o > best) {
      dominant = e;
      best = o;
    }
  }
  EdgeSet result{*dominant};
  const bool vertical = *dominant == Edge::top || *dominant == Edge::bottom;
  const Edge a = vertical ? Edge::left : Edge::top;
  const Edge b = vertical ? Edge::right : Edge::bottom;
  // With top dominant, a cut on the left alone adds left. Cuts on both left and right add neither,
  // so the device is centred on that axis. A cut opposite the dominant edge is dropped.
  if (cropped.contains(a) != cropped.contains(b)) result.insert(cropped.contains(a) ? a : b);
  return result;
}

std::optional<EdgeBreathingPolicy::Composition> EdgeBreathingPolicy::composition(const CGRect& r, CGSize canvas,
                                                                                 const Air& air, double tolerance) {
  const EdgeSet bleed = effectiveBleedEdges(r, canvas, tolerance);
  if (bleed.empty()) return std::nullopt;
  const double W = canvas.width, H = canvas.height;

  // On each axis A is the room on the canvas and S the device's extent, both measured from the
  // point that stays fixed: the cut edge, or the centre when the axis has no cut. At scale k the
  // air left on that axis is A - S * k.
  double Ax, Sx, Ay, Sy;
  enum class Anchor { start, end, centre };
  Anchor xAnchor, yAnchor;
  if (bleed.contains(Edge::left)) {
    Ax = W, Sx = r.maxX(), xAnchor = Anchor::start;
  } else if (bleed.contains(Edge::right)) {
    Ax = W, Sx = W - r.minX(), xAnchor = Anchor::end;
  } else {
    Ax = W / 2, Sx = r.width() / 2, xAnchor = Anchor::centre;
  }
  if (bleed.contains(Edge::top)) {
    Ay = H, Sy = H - r.minY(), yAnchor = Anchor::end;
  } else if (bleed.contains(Edge::bottom)) {
    Ay = H, Sy = r.maxY(), yAnchor = Anchor::start;
  } else {
    Ay = H / 2, Sy = r.height() / 2, yAnchor = Anchor::centre;
  }

  auto kFor = [&](double a) {
    double k = 1;
    // Takes the largest scale up to 1 that leaves at least `a` on both axes. The 0.05 floor wins
    // over the air, so a huge `a` cannot give a zero or negative scale. Extents near zero are
    // skipped to avoid dividing by them.
    if (Sx > 0.0001) k = std::min(k, (Ax - a) / Sx);
    if (Sy > 0.0001) k = std::min(k, (Ay - a) / Sy);
    return std::max(0.05, k);
  };

  Composition c;
  c.bleedEdges = bleed;
  c.airEdges = bleed.complement();
  if (air.kind == Air::Kind::fixed) {
    c.k = kFor(air.amount);
  } else {
    const double P = air.minimum, M = air.maximum;
    bool derivedSet = false;
    if (std::abs(Sy - Sx) > 0.0001) {
      // The scale at which both airs are equal. On a 400 by 800 canvas with only the top cut, a
      // rect 320 wide with minY 0 has Ax 200, Sx 160, Ay 800 and Sy 800: ke is 600 / 640 = 0.9375,
      // and both axes get 50.
      const double ke = (Ay - Ax) / (Sy - Sx);
      if (std::isnan(ke) || ke < 0.05) {
        c.k = kFor(P);
        c.usedFloor = true;
      } else if (ke > 1) {
        // Equal margins would need enlarging, which is ruled out; the floor counts as used only if
        // the minimum air really shrank the device.
        c.k = kFor(P);
        c.usedFloor = c.k < 1;
      } else {
        const double ae = Ax - Sx * ke;
        if (ae >= P && ae <= M) {
          c.k = ke;
          c.derivedAir = ae;
          derivedSet = true;
          c.marginsEqualized = true;
        } else if (ae > M) {
          c.k = kFor(M);
          c.cappedAtMax = true;
        } else {
          c.k = kFor(P);
          c.usedFloor = true;
        }
      }
    } else if (std::abs(Ay - Ax) <= 0.5) {
      // With equal extents the two airs differ by Ay - Ax at every scale, so they are either equal
      // already, to within half a point, or cannot be made so.
      c.k = kFor(P);
      c.marginsEqualized = true;
    } else {
      c.k = kFor(P);
      c.usedFloor = true;
    }
    // Reports the tighter of the two airs when the scale was not the equalizing one.
    if (!derivedSet) c.derivedAir = std::min(Ay - Sy * c.k, Ax - Sx * c.k);
  }

  const double k = c.k;
  // The shift keeps the anchor in place. For an end anchor with k 0.9375 and W 400 it is 25, so x
  // = 400 maps to 375 + 25 = 400.
  switch (xAnchor) {
    case Anchor::start: c.tx = 0; break;
    case Anchor::end: c.tx = (1 - k) * W; break;
    case Anchor::centre: c.tx = (W - k * (r.minX() + r.maxX())) / 2; break;
  }
  switch (yAnchor) {
    case Anchor::start: c.ty = 0; break;
    case Anchor::end: c.ty = (1 - k) * H; break;
    case Anchor::centre: c.ty = (H - k * (r.minY() + r.maxY())) / 2; break;
  }
  return c;
}

EdgeBreathingPolicy::Composition EdgeBreathingPolicy::fittedComposition(const CGRect& r, CGSize canvas, const Air& air) {
  const double W = canvas.width, H = canvas.height;
  // Air is needed on both sides of each axis here, hence 2 * a below; an equidistant request
  // settles for its minimum.
  const double a = air.kind == Air::Kind::fixed ? air.amount : air.minimum;
  double k = 1;
  if (r.width() > 0.0001) k = std::min(k, std::max(0.05, (W - 2 * a) / r.width()));
  if (r.height() > 0.0001) k = std::min(k, std::max(0.05, (H - 2 * a) / r.height()));
  Composition c;
  c.k = k;
  c.tx = (W - k * (r.minX() + r.maxX())) / 2;
  c.ty = (H - k * (r.minY() + r.maxY())) / 2;
  c.airEdges = EdgeSet::all();
  if (air.kind == Air::Kind::equidistant)
    c.derivedAir = std::min((H - k * r.height()) / 2, (W - k * r.width()) / 2);
  return c;
}

std::vector<Edge> EdgeBreathingPolicy::cornerViolatingEdges(const CGRect& r, CGSize canvas, double zoom,
                                                             double cornerRadiusAtZoom1, double tolerance) {
  // A cut must lie beyond the rounded corner. At zoom 2 a radius of 40 asks for 88 points, and
  // with half a point of slack an overshoot below 87.5 is a violation.
  const double clearance = cornerClearanceFactor * zoom * cornerRadiusAtZoom1;
  const EdgeSet bleed = effectiveBleedEdges(r, canvas, tolerance);
  std::vector<Edge> edges;
  for (Edge e : allEdges)
    if (bleed.contains(e) && overshoot(e, r, canvas) < clearance - 0.5) edges.push_back(e);
  return edges;
}

namespace {

// Bisection over [p, q] where h(p) and h(q) have opposite signs.
double bisect(const std::function<double(double)>& h, double p, double q) {
  // The sign at p is read once, because p only moves to points with that same sign. 48 halvings
  // take a bracket 3 wide to about 1e-14.
  const double hp = h(p);
  for (int i = 0; i < 48; ++i) {
    const double m = (p + q) / 2;
    const double hm = h(m);
    if (hm == 0) return m;
    if (std::signbit(hm) != std::signbit(hp)) q = m;
    else p = m;
  }
  return (p + q) / 2;
}

}  // namespace

EdgeBreathingPolicy::Solution EdgeBreathingPolicy::solve(CGSize canvas, const Air& air, double z0, double r,
                                                         const DeviceRectSource& deviceRect, double tolerance) {
  const CGRect r0 = deviceRect(z0);
  Solution early;
  early.zoomScale = z0;
  early.deviceRectBefore = r0;
  early.deviceRectAfter = r0;
  // This comes before the crop check, so such a request reports `applied` with the zoom untouched,
  // even if nothing is cropped.
  if (air.kind == Air::Kind::fixed && air.amount <= 0) return early;
  if (!composition(r0, canvas, air, tolerance)) {
    early.outcome = Outcome::nothingCropped;
    return early;
  }

  double zF = z0;
  std::vector<Snap> snaps;
  bool residual = false;
  const std::vector<Edge> violating = cornerViolatingEdges(deviceRect(z0), canvas, z0, r, tolerance);
  if (!violating.empty()) {
    struct Candidate {
      double scale;
      Snap::Direction direction;
      Edge edge;
    };
    std::vector<Candidate> candidates;
    for (Edge e : violating) {
      if (z0 > 1.02) {
        // Zooming out aims for zero overshoot, where the device edge meets the canvas edge.
        // Endpoints that are exactly zero are taken directly, since bisect needs opposite signs.
        auto f = [&](double z) { return overshoot(e, deviceRect(z), canvas); };
        const double f1 = f(1.02), f0 = f(z0);
        std::optional<double> s;
        if (f1 == 0) s = 1.02;
        else if (f0 == 0) s = z0;
        else if (f1 * f0 < 0) s = bisect(f, 1.02, z0);
        if (s) candidates.push_back({*s, Snap::Direction::out, e});
      }
      if (z0 < 4) {
        // Zooming in aims for a cut just past the corner. The clearance grows with the zoom too,
        // so it is recomputed at each step.
        auto g = [&](double z) { return overshoot(e, deviceRect(z), canvas) - cornerClearanceFactor * z * r; };
        const double g0 = g(z0), g4 = g(4);
        std::optional<double> s;
        if (g0 == 0) s = z0;
        else if (g4 == 0) s = 4;
        else if (g0 * g4 < 0) s = bisect(g, z0, 4);
        if (s) candidates.push_back({*s, Snap::Direction::in, e});
      }
    }
    // The smallest zoom change is tried first: from 2.0, a scale of 2.1 comes before 1.7.
    std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
      return std::abs(a.scale - z0) < std::abs(b.scale - z0);
    });
    residual = true;
    for (const auto& c : candidates) {
      // A scale that cures one edge can spoil another, so all edges are checked again. The first
      // that passes ends the search, so there is at most one snap; if none passes, the requested
      // zoom stays and the violation is reported.
      if (cornerViolatingEdges(deviceRect(c.scale), canvas, c.scale, r, tolerance).empty()) {
        zF = c.scale;
        snaps.push_back({c.direction, c.edge, z0, c.scale});
        residual = false;
        break;
      }
    }
  }

  const CGRect rF = deviceRect(zF);
  Composition c = composition(rF, canvas, air, tolerance).value_or(fittedComposition(rF, canvas, air));
  Solution s;
  s.outcome = Outcome::applied;
  s.zoomScale = zF;
  s.contentTransform = CGAffineTransform{c.k, 0, 0, c.k, c.tx, c.ty};
  s.scaleFactor = c.k;
  s.bleedEdges = c.bleedEdges;
  s.airEdges = c.airEdges;
  // This is the rectangle at the final zoom, which differs from the requested one after a snap.
  s.deviceRectBefore = rF;
  s.deviceRectAfter = s.contentTransform.apply(rF);
  s.snaps = std::move(snaps);
  s.residualCornerViolation = residual;
  s.derivedBreathing = c.derivedAir;
  s.marginsEqualized = c.marginsEqualized;
  s.usedMinimumFloor = c.usedFloor;
  s.cappedAtMaximum = c.cappedAtMax;
  return s;
}

EdgeBreathingPolicy::Solution EdgeBreathingPolicy::solve(CGSize canvas, double breathing, double requestedZoom,
                                                         double cornerRadiusAtZoom1, const DeviceRectSource& deviceRect,
                                                         double tolerance) {
  return solve(canvas, Air::fixed(breathing), requestedZoom, cornerRadiusAtZoom1, deviceRect, tolerance);
}

}  // namespace tarnwick
