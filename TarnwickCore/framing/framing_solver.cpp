/*
 * Computes where a device mockup sits on a canvas so that the requested part of its screen fills
 * the requested place, and which device edges run off the canvas. The core is solve: it cleans up
 * the show rect, place rect and margin, decides which edges bleed, fits a first layout, then
 * repairs it in a bounded loop that airs edges or zooms deeper until the cuts clear the rounded
 * corners. During that loop the context stays fixed, the layout is replaced and the bleed set only
 * shrinks. Bad input is corrected and reported as warnings. The remaining functions translate
 * names, older zoom values and mockups into the solver's terms, or a solution into a transform.
 */
#include "TarnwickCore/framing/framing_solver.h"

#include "TarnwickCore/model/device_mockup.h"
#include "platform/util/number_format.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace tarnwick {

using Edge = FramingSolver::Edge;
using EdgeSet = FramingSolver::EdgeSet;

namespace {

std::string fixed2(double value) { return fixedNumberText(value, 2); }

std::string edgeText(Edge e) { return std::string(EdgeBreathingPolicy::rawValue(e)); }

// Shared borders count as inside. Both rects are standardised first, so a negative width or height
// does not upset the comparison.
bool contains(const CGRect& outer, const CGRect& inner) {
  const CGRect o = outer.standardized(), i = inner.standardized();
  return i.minX() >= o.minX() && i.maxX() <= o.maxX() && i.minY() >= o.minY() && i.maxY() <= o.maxY();
}

// Empty when the rects do not overlap (touching edges count as empty).
std::optional<CGRect> intersection(const CGRect& a, const CGRect& b) {
  const double x0 = std::max(a.minX(), b.minX()), x1 = std::min(a.maxX(), b.maxX());
  const double y0 = std::max(a.minY(), b.minY()), y1 = std::min(a.maxY(), b.maxY());
  // Written so that a zero-width or zero-height overlap is dropped too; callers can divide by the
  // size of a returned rect.
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return CGRect(x0, y0, x1 - x0, y1 - y0);
}

// Overshoot in the solve's top-down canvas points.
double overshoot(Edge e, const CGRect& d, CGSize canvas) {
  // Positive means the device runs past that canvas edge by so many points, negative means a gap.
  // On a canvas 1000 wide, a device ending at x 1040 overshoots on the right by 40.
  switch (e) {
    case Edge::top: return -d.minY();
    case Edge::bottom: return d.maxY() - canvas.height;
    case Edge::left: return -d.minX();
    case Edge::right: return d.maxX() - canvas.width;
  }
  return 0;
}

// The inputs that stay the same through the repair loop. Two units are mixed: placeRect and margin
// are canvas points, while silhouetteSize and targetRect are in the device's own unscaled units.
struct SolveContext {
  CGSize canvas;
  CGRect placeRect;
  double margin = 0;
  CGSize silhouetteSize;
  CGRect targetRect;
};

// Both rects are in canvas points. framedRect is the scaled part that was fitted into the place;
// deviceRect is the whole silhouette around it and may extend past the canvas.
struct DeviceLayout {
  double scale = 1;
  CGRect framedRect;
  CGRect deviceRect;
};

// Returns a rect that lies within the content, give or take the tolerance, and spans at least the
// minimum in both directions. The steps are ordered so that the size test sees the clamped rect: a
// large rect that barely overlaps the content may be a sliver by then.
CGRect normalizedShowRect(CGRect r, std::vector<std::string>& warnings) {
  r = r.standardized();
  // The tolerance of 0.0001 on each side lets rounding noise through without a warning.
  if (!contains(CGRect(-0.0001, -0.0001, 1.0002, 1.0002), r)) {
    auto i = intersection(r, CGRect(0, 0, 1, 1));
    if (!i || i->width() < 0.0001 || i->height() < 0.0001) {
      warnings.push_back("show rect lies entirely outside the device content (0...1) and was replaced with full-device.");
      return CGRect(0, 0, 1, 1);
    }
    warnings.push_back("show rect extended beyond the device content (0...1) and was clamped to it.");
    r = *i;
  }
  if (r.width() < FramingSolver::minimumShowSpan || r.height() < FramingSolver::minimumShowSpan) {
    warnings.push_back("show rect is a sliver (below " + fixed2(FramingSolver::minimumShowSpan) +
                       " of the content) and was expanded to the minimum showable region.");
    // Grows the short side around its centre and leaves a side that is long enough alone, then
    // shifts the result back inside. A sliver at the right border therefore expands to the left.
    const double w = std::max(FramingSolver::minimumShowSpan, r.width());
    const double h = std::max(FramingSolver::minimumShowSpan, r.height());
    const double x = std::min(1 - w, std::max(0.0, r.midX() - w / 2));
    const double y = std::min(1 - h, std::max(0.0, r.midY() - h / 2));
    r = CGRect(x, y, w, h);
  }
  return r;
}

// The part of the silhouette that has to fit into the place. A bleeding edge stops at the target,
// an aired edge reaches out to the device's own edge. With a silhouette 400 wide, a target from
// 100 to 300 and only the left bleeding, it spans 100 to 400. Removing an edge from the set
// therefore enlarges the region and lowers the fitted scale.
CGRect framedRegion(const EdgeSet& bleed, const SolveContext& ctx) {
  const CGRect& t = ctx.targetRect;
  const double sw = ctx.silhouetteSize.width, sh = ctx.silhouetteSize.height;
  const double left = bleed.contains(Edge::left) ? t.minX() : 0;
  const double right = bleed.contains(Edge::right) ? t.maxX() : sw;
  const double top = bleed.contains(Edge::top) ? t.minY() : 0;
  const double bottom = bleed.contains(Edge::bottom) ? t.maxY() : sh;
  // The floor of 1 keeps layoutDevice from dividing by zero.
  return CGRect(left, top, std::max(1.0, right - left), std::max(1.0, bottom - top));
}

// With fit set, the scale is the largest at which the framed region fits and givenScale is
// ignored, which is why callers pass 0. Without it the given scale is used as is, and the region
// may outgrow the place.
DeviceLayout layoutDevice(const EdgeSet& bleed, double givenScale, bool fit, const SolveContext& ctx) {
  const CGRect f = framedRegion(bleed, ctx);
  const CGRect& p = ctx.placeRect;
  // A bleeding edge gets no margin, so that the cut lands on the place's border instead of
  // floating inside it.
  auto marginOf = [&](Edge e) { return bleed.contains(e) ? 0.0 : ctx.margin; };
  const double ml = marginOf(Edge::left), mr = marginOf(Edge::right), mt = marginOf(Edge::top), mb = marginOf(Edge::bottom);
  const CGRect q(p.minX() + ml, p.minY() + mt, std::max(1.0, p.width() - ml - mr), std::max(1.0, p.height() - mt - mb));
  // The tighter direction decides: a space of 800 x 600 and a region of 400 x 200 give min(2, 3) =
  // 2, leaving spare room vertically.
  const double s = fit ? std::min(q.width() / f.width(), q.height() / f.height()) : givenScale;
  const double fw = f.width() * s, fh = f.height() * s;
  double x, y;
  const bool l = bleed.contains(Edge::left), r = bleed.contains(Edge::right);
  // With just one of the two sides bleeding, the region is anchored to the aired side, so that
  // side keeps its exact margin. Spare room falls on the bleeding side, where more of the device
  // covers it.
  if (l && !r) x = q.maxX() - fw;
  else if (r && !l) x = q.minX();
  else x = q.midX() - fw / 2;
  const bool t = bleed.contains(Edge::top), b = bleed.contains(Edge::bottom);
  if (t && !b) y = q.maxY() - fh;
  else if (b && !t) y = q.minY();
  else y = q.midY() - fh / 2;
  // The device origin is found by stepping back from the framed region by its scaled offset within
  // the silhouette.
  return DeviceLayout{s, CGRect(x, y, fw, fh),
                      CGRect(x - f.minX() * s, y - f.minY() * s, ctx.silhouetteSize.width * s, ctx.silhouetteSize.height * s)};
}

// An edge can be marked as bleeding and yet end inside the canvas, for example when the place is
// inset or spare room exposes more of the device. An overshoot of up to one point is treated as
// visible.
std::vector<Edge> edgesThatStopBleeding(const EdgeSet& bleed, const DeviceLayout& layout, const SolveContext& ctx) {
  std::vector<Edge> edges;
  for (Edge e : bleed.ordered())
    if (overshoot(e, layout.deviceRect, ctx.canvas) <= 1) edges.push_back(e);
  return edges;
}

std::optional<Edge> firstCornerViolation(const EdgeSet& bleed, const DeviceLayout& layout, double clearance,
                                         const SolveContext& ctx) {
  for (Edge e : bleed.ordered()) {
    // A violation is a real cut that is still too shallow to get past the rounding. With a
    // clearance of 44, an overshoot of 30 fails and one of 43.6 passes, thanks to the half-point
    // tolerance.
    const double o = overshoot(e, layout.deviceRect, ctx.canvas);
    if (o > 1 && clearance - 0.5 > o) return e;
  }
  return std::nullopt;
}

// Finds by bisection about the smallest scale at which the cut clears the corner. The needed
// clearance grows with the scale as well, so overshoot and clearance are compared at the same
// scale in each step.
std::optional<double> deepenedScale(Edge e, const EdgeSet& bleed, double r, double lower, double upper,
                                    const SolveContext& ctx) {
  auto probe = [&](double s) { return overshoot(e, layoutDevice(bleed, s, false, ctx).deviceRect, ctx.canvas); };
  if (probe(lower) - 1.1 * r * lower >= 0) return lower;
  // If even the upper limit falls short there is nothing to search for, and the caller has to show
  // the full edge instead.
  if (!(probe(upper) > 1.1 * r * upper)) return std::nullopt;
  // Throughout the search the lower scale falls short and the upper one clears. Returning the
  // upper one therefore gives a scale that was tested, not a midpoint that might just miss.
  for (int i = 0; i < 48; ++i) {
    const double mid = (lower + upper) / 2;
    if (1.1 * r * mid > probe(mid)) lower = mid;
    else upper = mid;
  }
  return upper;
}

// Tests against the canvas, not the place: a deeper zoom may use up margin, but must not push an
// aired edge out of view. Bleeding edges are skipped, since running over is their purpose.
bool keepsAiredEdgesInside(const EdgeSet& bleed, const CGRect& r, const SolveContext& ctx) {
  const double W = ctx.canvas.width, H = ctx.canvas.height;
  if (!bleed.contains(Edge::left) && r.minX() < -0.5) return false;
  if (!bleed.contains(Edge::right) && r.maxX() > W + 0.5) return false;
  if (!bleed.contains(Edge::top) && r.minY() < -0.5) return false;
  if (!bleed.contains(Edge::bottom) && r.maxY() > H + 0.5) return false;
  return true;
}

}  // namespace

// Gives the spelling used as key in the name tables: " Top_Left" becomes "top-left". Each
// separator turns into its own hyphen, so two spaces in a row yield "--" and match nothing.
std::string FramingSolver::normalizedName(std::string_view name) {
  auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  size_t b = 0, e = name.size();
  while (b < e && isSpace(static_cast<unsigned char>(name[b]))) ++b;
  while (e > b && isSpace(static_cast<unsigned char>(name[e - 1]))) --e;
  std::string out;
  for (size_t i = b; i < e; ++i) {
    // The cast to unsigned char is required because tolower is undefined for negative values,
    // which bytes above 127 have where char is signed.
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    if (c == '_' || c == ' ') c = '-';
    out += c;
  }
  return out;
}

// Keys must be written as normalizedName returns them, or the lookup can't reach them. The
// "-corner" names are aliases with the same rects as the short ones.
const std::map<std::string, CGRect>& FramingSolver::Show::namedShowRegions() {
  static const std::map<std::string, CGRect> regions = {
      {"top-half", {0, 0, 1, 0.5}},          {"bottom-half", {0, 0.5, 1, 0.5}},
      {"left-half", {0, 0, 0.5, 1}},         {"right-half", {0.5, 0, 0.5, 1}},
      {"top-third", {0, 0, 1, 1.0 / 3}},     {"bottom-third", {0, 2.0 / 3, 1, 1.0 / 3}},
      {"center", {0.2, 0.25, 0.6, 0.5}},     {"top-left", {0, 0, 0.6, 0.5}},
      {"top-right", {0.4, 0, 0.6, 0.5}},     {"bottom-left", {0, 0.5, 0.6, 0.5}},
      {"bottom-right", {0.4, 0.5, 0.6, 0.5}}, {"top-left-corner", {0, 0, 0.6, 0.5}},
      {"top-right-corner", {0.4, 0, 0.6, 0.5}}, {"bottom-left-corner", {0, 0.5, 0.6, 0.5}},
      {"bottom-right-corner", {0.4, 0.5, 0.6, 0.5}},
  };
  return regions;
}

std::optional<FramingSolver::Show> FramingSolver::Show::named(std::string_view name) {
  const std::string key = normalizedName(name);
  // Full device is tested before the table because it is a kind of its own, without a rect, and so
  // leads to no bleeding edges in solve.
  if (key == "full-device" || key == "device" || key == "full") return Show::fullDevice();
  const auto& regions = namedShowRegions();
  if (auto it = regions.find(key); it != regions.end()) return Show::ofRect(it->second);
  return std::nullopt;
}

const std::map<std::string, CGRect>& FramingSolver::Place::namedPlaceRects() {
  static const std::map<std::string, CGRect> places = {
      {"center", {0, 0, 1, 1}},   {"left", {0, 0, 0.5, 1}},   {"right", {0.5, 0, 0.5, 1}},
      {"top", {0, 0, 1, 0.5}},    {"bottom", {0, 0.5, 1, 0.5}}, {"bottom-bleed", {0, 0.23, 1, 0.77}},
  };
  return places;
}

std::optional<FramingSolver::Place> FramingSolver::Place::named(std::string_view name) {
  const std::string key = normalizedName(name);
  const auto& places = namedPlaceRects();
  if (auto it = places.find(key); it != places.end()) return Place{it->second, false, key};
  return std::nullopt;
}

// An exact, case-sensitive match, unlike the lookups by name above.
std::optional<FramingSolver::CornerSnap::Resolution> FramingSolver::CornerSnap::resolutionFromRawValue(std::string_view text) {
  if (text == "deepened") return Resolution::deepened;
  if (text == "fullEdge") return Resolution::fullEdge;
  return std::nullopt;
}

FramingSolver::DeviceGeometry FramingSolver::DeviceGeometry::from(const DeviceMockup& device, bool showBezel) {
  // With the bezel shown, the outer corner is rounder than the screen's by the bezel's width,
  // taken from the screen's left inset: a screen radius of 50 and an inset of 20 give 70.
  if (showBezel)
    return {device.frameSize, device.screenRect, device.screenCornerRadius + device.screenRect.origin.x};
  // Without the bezel the screen itself is the silhouette, so the content starts at the origin and
  // the frame's size plays no part.
  const CGSize size = device.screenRect.size;
  return {size, CGRect(0, 0, size.width, size.height), device.screenCornerRadius};
}

CGAffineTransform FramingSolver::Solution::contentTransform(const CGRect& n, double canvasHeight) const {
  // Negated so that a NaN width is caught too, along with a zero or negative one that the division
  // below could not use.
  if (!(n.width() > 0.0001)) return CGAffineTransform::identity();
  // One factor taken from the widths serves both axes, so the height matches only if the given
  // rect has the same proportions as the device rect.
  const double k = deviceRect.width() / n.width();
  const double tx = deviceRect.minX() - k * n.minX();
  // Flips from the solver's top-down coordinates to bottom-up ones. On a canvas 1000 high, a
  // device whose bottom is at 900 starts at 100.
  const double ty = (canvasHeight - deviceRect.maxY()) - k * n.minY();
  return CGAffineTransform{k, 0, 0, k, tx, ty};
}

CGRect FramingSolver::showRect(double z, double fx, double fy) {
  // Zoom values up to 1 show everything and values above 8 act like 8, so the span stays between
  // 0.125 and 1.
  const double span = z <= 1 ? 1 : 1 / std::min(z, 8.0);
  // Keeps the window inside the content by shifting it: zoom 2 at 0.9 wants to start at 0.65 and
  // is held at 0.5.
  const double x = std::min(1 - span, std::max(0.0, fx - span / 2));
  const double y = std::min(1 - span, std::max(0.0, fy - span / 2));
  return CGRect(x, y, span, span);
}

// Goes the other way from showRect, with the longer side setting the scale: 0.5 x 0.25 gives 2.
// The returned centre is that of the rect, so a focus that showRect had to shift does not come
// back; 0.9 at zoom 2 returns as 0.75.
FramingSolver::LegacyZoom FramingSolver::legacyZoom(const CGRect& r) {
  const double m = std::max(r.width(), r.height());
  // 0.125 is 1/8, so this branch caps the scale at 8 and also covers an empty rect, which would
  // otherwise divide by zero.
  const double scale = m <= 0.125 ? 8 : 1 / std::min(1.0, m);
  return {scale, r.midX(), r.midY()};
}

FramingSolver::Solution FramingSolver::solve(const Request& request, CGSize canvas, const DeviceGeometry& device) {
  const double W = canvas.width, H = canvas.height;
  std::vector<std::string> warnings;

  // 1-2. Show rect and the initial bleed set.
  std::optional<CGRect> showRect;
  EdgeSet bleed;
  if (request.show.kind == Show::Kind::rect) {
    const CGRect s = normalizedShowRect(request.show.rect, warnings);
    showRect = s;
    // A side within bleedEpsilon of the content's border counts as uncut, so a nearly full rect
    // does not produce a hairline bleed.
    if (s.minX() > bleedEpsilon) bleed.insert(Edge::left);
    if (s.maxX() < 1 - bleedEpsilon) bleed.insert(Edge::right);
    if (s.minY() > bleedEpsilon) bleed.insert(Edge::top);
    if (s.maxY() < 1 - bleedEpsilon) bleed.insert(Edge::bottom);
  }
  // Recorded before the repair loop, which may still air edges. The default margin follows from
  // what was requested and is not revised later.
  const bool initiallyCropped = !bleed.empty();

  // 3. Place rect in canvas points.
  const Place place = request.place.value_or(Place{CGRect(0, 0, 1, 1), false, std::nullopt});
  CGRect p(place.rect.origin.x * W, place.rect.origin.y * H, place.rect.size.width * W, place.rect.size.height * H);
  const CGRect whole(0, 0, W, H);
  if (!contains(CGRect(-0.5, -0.5, W + 1, H + 1), p)) {
    auto i = intersection(p, whole);
    if (!i || i->width() < 8 || i->height() < 8) {
      warnings.push_back("place rect lies (almost) entirely off the canvas and was ignored \u2014 the content is placed on the full canvas instead.");
      p = whole;
    } else {
      warnings.push_back("place rect extended beyond the canvas and was clamped to it.");
      p = *i;
    }
  }
  // Needed besides the test above, which looks only at rects that stick out; a tiny rect in the
  // middle of the canvas gets caught here.
  if (p.width() < 8 || p.height() < 8) {
    warnings.push_back("place rect is degenerate (a sliver of the canvas) and was ignored \u2014 the content is placed on the full canvas instead.");
    p = whole;
  }

  // 4. Margin.
  double m = place.isExplicitRect ? 0 : (initiallyCropped ? croppedDefaultMargin : fullDeviceDefaultMargin);
  // Replaces the default, which is zero for an explicit place rect and otherwise depends on
  // whether the show rect cuts into the content.
  if (request.margin) m = *request.margin;
  if (m < 0 || m > maximumMarginFraction || std::isnan(m)) {
    // The argument order matters for NaN: max(0.0, NaN) returns its first argument, so the margin
    // becomes 0.
    const double clamped = std::min(maximumMarginFraction, std::max(0.0, m));
    warnings.push_back("margin " + fixed2(m) + " was clamped to " + fixed2(clamped) + " (valid range 0..." +
                       fixed2(maximumMarginFraction) + ").");
    m = clamped;
  }
  // Measuring by the shorter side makes the margin equal on all edges: 0.12 on a 1080 x 1920
  // canvas is 129.6 points.
  const double side = std::min(W, H);
  double M = side * m;
  // Leaves at least 2 points between opposite margins when the place has them: a place 100 points
  // wide allows 49 per side.
  const double limit = std::max(0.0, std::min((p.height() - 2) / 2, (p.width() - 2) / 2));
  if (M > limit) {
    warnings.push_back("margin " + fixed2(m) + " leaves no room inside the place rect and was reduced to " +
                       fixed2(side > 0 ? limit / side : 0) + ".");
    // The fraction is recomputed along with the points, because the solution reports it as the
    // margin that was used.
    m = side > 0 ? limit / side : 0;
    M = limit;
  }

  // 5-6. Target rect and the first layout.
  const double sw = device.silhouetteSize.width, sh = device.silhouetteSize.height;
  const CGRect& c = device.contentRect;
  // Without a show rect the target is the whole silhouette, bezel included; with one it is
  // measured inside the screen. Content starting at 20 and 400 wide, shown from 0.25 for a span of
  // 0.5, gives a target from 120 to 320.
  CGRect target(0, 0, sw, sh);
  if (showRect)
    target = CGRect(c.minX() + showRect->minX() * c.width(), c.minY() + showRect->minY() * c.height(),
                    c.width() * showRect->width(), c.height() * showRect->height());
  const SolveContext ctx{canvas, p, M, device.silhouetteSize, target};
  DeviceLayout layout = layoutDevice(bleed, 0, true, ctx);

  // 7. Repair loop.
  std::vector<CornerSnap> snaps;
  // Edges that have had their one corner repair. A second violation on such an edge ends the loop
  // with a warning, so two repairs can't keep undoing each other.
  EdgeSet handled;
  // True while the current scale comes from deepening. A refit discards that scale, so the snaps
  // that describe it have to go as well.
  bool pendingDeepening = false;
  auto dropDeepenedSnaps = [&] {
    std::erase_if(snaps, [](const CornerSnap& s) { return s.resolution == CornerSnap::Resolution::deepened; });
  };
  // A pass airs the edges that no longer bleed, repairs one corner, or stops. Each change starts a
  // new pass, because moving or scaling the device can upset edges that were fine before.
  for (int pass = 0; pass < 8; ++pass) {
    // Comes before the corner check, which ignores overshoots of a point or less and would pass
    // over these edges.
    const std::vector<Edge> aired = edgesThatStopBleeding(bleed, layout, ctx);
    if (!aired.empty()) {
      for (Edge e : aired) {
        bleed.erase(e);
        warnings.push_back("show cuts into content on the " + edgeText(e) +
                           " side, but the composition leaves the whole device " + edgeText(e) +
                           " edge visible \u2014 it was aired with the margin instead of bleeding.");
      }
      if (pendingDeepening) dropDeepenedSnaps();
      layout = layoutDevice(bleed, 0, true, ctx);
      pendingDeepening = false;
      continue;
    }
    // Computed anew in each pass since it scales with the device: a radius of 50 at scale 0.8
    // needs 44 points.
    const double clearance = 1.1 * device.cornerRadius * layout.scale;
    const std::optional<Edge> e = firstCornerViolation(bleed, layout, clearance, ctx);
    if (!e) break;
    if (handled.contains(*e)) {
      warnings.push_back("corner no-crop zone: the cut on the device " + edgeText(*e) +
                         " edge still falls inside the rounded-corner region and no nearby solve resolves it \u2014 adjust the show rect so the cut clears the corners.");
      break;
    }
    handled.insert(*e);
    const double o = overshoot(*e, layout.deviceRect, canvas);
    // Deepening is tried only if the cut is at least halfway through the corner zone. With a
    // clearance of 44, an overshoot of 30 qualifies (30 >= 14), while 15 does not (15 < 29) and
    // the full edge is shown.
    if (o >= clearance - o) {
      if (auto deeper = deepenedScale(*e, bleed, device.cornerRadius, layout.scale, 3 * layout.scale, ctx)) {
        const DeviceLayout candidate = layoutDevice(bleed, *deeper, false, ctx);
        // The deeper layout is adopted only if it passes; otherwise control falls through to
        // airing the edge, with the old layout untouched.
        if (keepsAiredEdgesInside(bleed, candidate.framedRect, ctx)) {
          warnings.push_back("corner no-crop zone: the cut on the device " + edgeText(*e) +
                             " edge fell inside the rounded-corner region, so the framing zoomed slightly deeper (scale " +
                             fixed2(layout.scale) + " -> " + fixed2(*deeper) + ") so the cut lands on the straight body.");
          layout = candidate;
          snaps.push_back({*e, CornerSnap::Resolution::deepened});
          pendingDeepening = true;
          continue;
        }
      }
    }
    warnings.push_back("corner no-crop zone: the cut on the device " + edgeText(*e) +
                       " edge fell inside the rounded-corner region, so the full " + edgeText(*e) +
                       " edge is shown with margin instead.");
    bleed.erase(*e);
    // The stale records are dropped before the new fullEdge record is added below. Earlier
    // fullEdge snaps stay, as their edges remain out of the bleed set.
    if (pendingDeepening) dropDeepenedSnaps();
    layout = layoutDevice(bleed, 0, true, ctx);
    snaps.push_back({*e, CornerSnap::Resolution::fullEdge});
    pendingDeepening = false;
  }

  // 8. Result.
  Solution solution;
  const CGRect& d = layout.deviceRect;
  const double s = layout.scale;
  solution.canvas = canvas;
  solution.deviceRect = d;
  solution.scale = s;
  solution.bleedEdges = bleed;
  solution.airEdges = bleed.complement();
  // These are the gaps measured in the final layout, not the requested margin. They are larger
  // where the other direction limited the scale.
  for (Edge e : solution.airEdges.ordered()) {
    switch (e) {
      case Edge::top: solution.margins[e] = d.minY(); break;
      case Edge::bottom: solution.margins[e] = H - d.maxY(); break;
      case Edge::left: solution.margins[e] = d.minX(); break;
      case Edge::right: solution.margins[e] = W - d.maxX(); break;
    }
  }
  // The screen area in canvas points, found by scaling the content rect and moving it by the
  // device's origin.
  const CGRect v(d.minX() + c.minX() * s, d.minY() + c.minY() * s, c.width() * s, c.height() * s);
  const auto visible = intersection(v, whole);
  // The centre is the fallback when no part of the screen is on the canvas.
  double fx = 0.5, fy = 0.5;
  if (visible && v.width() > 0.0001 && v.height() > 0.0001) {
    // Converts the visible part back to fractions of the content. A screen from -100 to 300 on a
    // canvas that starts at 0 is visible from 0.25 for a span of 0.75.
    const CGRect vc((visible->minX() - v.minX()) / v.width(), (visible->minY() - v.minY()) / v.height(),
                    visible->width() / v.width(), visible->height() / v.height());
    solution.visibleContentRect = vc;
    fx = vc.midX();
    fy = vc.midY();
  }
  solution.zoomEquivalent = {s, std::clamp(fx, 0.0, 1.0), std::clamp(fy, 0.0, 1.0)};
  solution.marginFraction = m;
  // This is the show rect after clamping and expansion, not the caller's raw one, and it stays
  // empty for a full device.
  solution.requestedShowRect = showRect;
  solution.snaps = std::move(snaps);
  solution.warnings = std::move(warnings);
  return solution;
}

}  // namespace tarnwick
