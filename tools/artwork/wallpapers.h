/*
 * Builds a list of ids paired with functions that paint one wallpaper each. A recipe works back to
 * front: typically a base gradient, then scenery or glows, with grain, where used, as the last
 * pass. iridescent(), ocean() and paper() set each pixel themselves and need no base, whereas
 * clouds() and aurora() blend into what is already drawn. Positions and sizes are mostly fractions
 * of the canvas width, which also serves as the height, so the canvas must be square. Each piece
 * that needs chance takes a seed or a Random, so changing one piece's seed leaves the others
 * alone.
 */
#pragma once
// The wallpapers of the built-in background table, one recipe per id, each in the spirit of its row's name:
// dark and light glows (d*, l*), blossoms and bokeh (b*), iridescent sheens (iri*), floral patterns, Japanese
// ink-print landscapes (j*), a paper texture (t2), skies, desert, ocean, and bold mesh gradients (g*). Every recipe
// is seeded and draws on a square canvas.
#include "tools/artwork/paint.h"

#include <functional>
#include <string>
#include <vector>

namespace artwork {

// Recipes take their scale from the canvas they are given, not from this value. Star radii, reed
// widths, paper strands and the lotus outline are in plain pixels, so another side would change
// their weight in the picture.
constexpr int kWallpaperSide = 2048;

// draw paints the complete picture on the canvas passed in; creating and saving that canvas is the
// caller's part.
struct WallpaperRecipe {
  std::string id;
  std::function<void(Canvas&)> draw;
};

namespace wall {

inline double square(double v) { return v * v; }

// Recipes fill this by position, so the field order matters. Centres may lie outside 0...1 to let
// only part of a glow reach into the picture.
struct Glow {
  double x, y, radius;  // fractions of the side
  std::uint32_t color;
  double alpha;
  double stretch = 1.0;
};

// A base gradient with soft glows over it and fine grain: the common ground of the abstract wallpapers.
inline void glowField(Canvas& canvas, double angle, const std::vector<Stop>& base, const std::vector<Glow>& glows,
                      double grain, std::uint32_t seed) {
  // The gradient must come first, as it covers the canvas, and the grain last, so that it also
  // breaks up banding in the glows.
  fillLinear(canvas, angle, base);
  const double s = canvas.width();
  // The tilt follows from the position and only shows on stretched glows: one at x 0.1, y 0.8
  // turns by 0.3 * -0.7 = -0.21 radians, about 12 degrees anticlockwise.
  for (const auto& g : glows)
    softBlob(canvas.cr(), g.x * s, g.y * s, g.radius * s, hex(g.color), g.alpha, g.stretch, 0.3 * (g.x - g.y));
  addGrain(canvas, grain, seed);
}

// Shorthand for opaque stops: each Stop keeps its default alpha of 1.
inline std::vector<Stop> stops(std::initializer_list<std::pair<double, std::uint32_t>> list) {
  std::vector<Stop> out;
  for (const auto& [offset, color] : list) out.push_back({offset, hex(color)});
  return out;
}

// ---- scenery pieces ----

// A ridge line from fractal noise, filled down to the bottom; its foot fades into `mist`.
inline void ridge(Canvas& canvas, double baseY, double amplitude, double frequency, std::uint32_t seed, const RGB& color,
                  const RGB& mist, double mistAmount = 0.6) {
  cairo_t* cr = canvas.cr();
  const double s = canvas.width();
  cairo_new_path(cr);
  cairo_move_to(cr, 0, s);
  // One point every 4 pixels is enough for a smooth line. A width divisible by 4 puts the last
  // point exactly on the right edge.
  for (int x = 0; x <= canvas.width(); x += 4) {
    // A one-dimensional slice through the noise at a fixed second coordinate, so the seed picks
    // the skyline and the frequency how many hills fit into it.
    const double n = fbm(x / s * frequency, 0.5, seed, 6, 0.52);
    // The power lowers middling values more than high ones, which leaves wide valleys and narrower
    // peaks.
    const double peak = std::pow(n, 1.6);
    // Smaller y is higher. The line runs from baseY + 0.4 * amplitude at n = 0 to baseY - 1.4 *
    // amplitude at n = 1; with baseY 0.5, amplitude 0.12 and n = 0.5 it lies at about 0.477.
    cairo_line_to(cr, x, (baseY - amplitude * peak * 1.8 + amplitude * 0.4) * s);
  }
  cairo_line_to(cr, s, s);
  cairo_close_path(cr);
  // The fade ends 0.25 below baseY or at the canvas bottom, whichever comes first, so low ridges
  // still reach their full foot colour. Below the end the last colour simply continues.
  Pattern p(cairo_pattern_create_linear(0, (baseY - amplitude) * s, 0, std::min(1.0, baseY + 0.25) * s));
  cairo_pattern_add_color_stop_rgb(p.get(), 0, color.r, color.g, color.b);
  const RGB foot = mix(color, mist, mistAmount);
  cairo_pattern_add_color_stop_rgb(p.get(), 1, foot.r, foot.g, foot.b);
  cairo_set_source(cr, p.get());
  cairo_fill(cr);
}

// A horizontal band of mist.
inline void mistBand(Canvas& canvas, double y, double height, const RGB& color, double alpha) {
  const double s = canvas.width();
  // A height of 0.05 around y = 0.55 thus reaches from 0.46 to 0.64.
  height *= 1.8;  // wide, so no band edge shows
  alpha *= 0.8;
  Pattern p(cairo_pattern_create_linear(0, (y - height) * s, 0, (y + height) * s));
  for (int i = 0; i <= 12; ++i) {
    const double t = i / 12.0, d = (t - 0.5) * 2;
    // d runs from -1 to 1 across the band. The factor 1 - d * d brings the Gaussian to exactly 0
    // at both edges, and step 6 of 12 falls on the centre, so the full alpha is reached.
    cairo_pattern_add_color_stop_rgba(p.get(), t, color.r, color.g, color.b, alpha * std::exp(-3.5 * d * d) * (1 - d * d));
  }
  cairo_set_source(canvas.cr(), p.get());
  cairo_rectangle(canvas.cr(), 0, (y - height) * s, s, 2 * height * s);
  cairo_fill(canvas.cr());
}

// Still water from `top` down, with faint horizontal ripples.
inline void water(Canvas& canvas, double top, const RGB& near, const RGB& far, std::uint32_t seed, double ripple = 0.05) {
  cairo_t* cr = canvas.cr();
  const double s = canvas.width();
  Pattern p(cairo_pattern_create_linear(0, top * s, 0, s));
  cairo_pattern_add_color_stop_rgb(p.get(), 0, far.r, far.g, far.b);
  cairo_pattern_add_color_stop_rgb(p.get(), 1, near.r, near.g, near.b);
  cairo_set_source(cr, p.get());
  cairo_rectangle(cr, 0, top * s, s, s - top * s);
  cairo_fill(cr);
  Random random(seed);
  for (int i = 0; i < 70; ++i) {
    const double t = random.next();
    // Squaring t crowds the ripples towards the far edge, while t also makes near ones longer and
    // thicker. With top 0.6 and t = 0.5 a ripple lies at 0.7 and is 0.003 high.
    const double y = top + (1 - top) * t * t;
    const double x = random.range(-0.1, 1.0), w = random.range(0.05, 0.35) * (0.3 + t);
    setColor(cr, RGB{1, 1, 1}, ripple * random.range(0.4, 1.0));
    // Thin ripples ask for a larger corner radius than fits; roundedRect cuts it to half their
    // height, which gives them round ends.
    roundedRect(cr, x * s, y * s, w * s, (0.0015 + 0.003 * t) * s, 0.002 * s);
    cairo_fill(cr);
  }
}

inline void moon(Canvas& canvas, double x, double y, double r, const RGB& color, double glow, double crescent = 0.0) {
  cairo_t* cr = canvas.cr();
  const double s = canvas.width();
  // The halo goes under the disc and straight onto the sky, so a crescent's dark part still shows
  // the glow.
  softBlob(cr, x * s, y * s, r * 4.5 * s, color, glow);
  // The disc is drawn into a group of its own so that the cut below erases only the disc and not
  // the sky behind it. Popping the group also restores the normal operator.
  cairo_push_group(cr);
  setColor(cr, color);
  cairo_arc(cr, x * s, y * s, r * s, 0, 2 * kPi);
  cairo_fill(cr);
  if (crescent > 0) {
    cairo_set_operator(cr, CAIRO_OPERATOR_DEST_OUT);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    // The bite is a slightly smaller disc moved right and up. For crescent 0.45 the shift is 0.45
    // r and about 0.2 r, which leaves the lit sickle at the lower left.
    cairo_arc(cr, (x + r * crescent) * s, (y - r * crescent * 0.45) * s, r * 0.95 * s, 0, 2 * kPi);
    cairo_fill(cr);
  }
  cairo_pop_group_to_source(cr);
  cairo_paint(cr);
}

// A sitting rabbit, facing right, `size` being its body length.
inline void rabbit(Canvas& canvas, double x, double y, double size, const RGB& color, bool facingLeft = false) {
  cairo_t* cr = canvas.cr();
  const double s = canvas.width();
  cairo_save(cr);
  cairo_translate(cr, x * s, y * s);
  // From here one unit is a body length, with (x, y) at the body's centre. The figure reaches
  // about 0.37 units below it, so size 0.075 at y 0.775 ends near 0.803. A negative horizontal
  // scale mirrors it.
  cairo_scale(cr, (facingLeft ? -1 : 1) * size * s, size * s);
  setColor(cr, color);
  auto ellipse = [cr](double cx, double cy, double rx, double ry, double angle) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, angle);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
    // Restoring before the fill is fine because the path already holds transformed points; only
    // the scaling is undone.
    cairo_restore(cr);
    cairo_fill(cr);
  };
  ellipse(0, 0, 0.5, 0.36, -0.15);            // body
  ellipse(-0.46, 0.06, 0.1, 0.09, 0);          // tail
  ellipse(0.38, -0.3, 0.2, 0.17, 0.2);         // head
  ellipse(0.33, -0.62, 0.06, 0.24, -0.25);     // ears
  ellipse(0.44, -0.6, 0.055, 0.22, 0.2);
  ellipse(0.25, 0.3, 0.2, 0.07, 0);            // front paw
  cairo_restore(cr);
}

inline void leaf(cairo_t* cr, double x, double y, double length, double width, double angle, const RGB& color,
                 double alpha) {
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_rotate(cr, angle);
  cairo_move_to(cr, 0, 0);
  // The control points sit at up to `width` from the midrib, but the curve only gets about two
  // thirds of the way there, so the leaf is roughly 1.35 * width across.
  cairo_curve_to(cr, length * 0.3, -width, length * 0.7, -width * 0.8, length, 0);
  cairo_curve_to(cr, length * 0.7, width * 0.8, length * 0.3, width, 0, 0);
  setColor(cr, color, alpha);
  cairo_fill(cr);
  cairo_restore(cr);
}

// A flower of rounded petals around a centre.
inline void flower(cairo_t* cr, double x, double y, double r, int petals, const RGB& petal, const RGB& centre,
                   double rotation, double alpha = 1.0, double petalWidth = 0.42) {
  for (int i = 0; i < petals; ++i) {
    const double a = rotation + 2 * kPi * i / petals;
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, a);
    // Each petal is an ellipse reaching from just behind the centre (-0.03 r) to 1.07 r, so petals
    // overlap in the middle and leave no hole there.
    cairo_translate(cr, r * 0.52, 0);
    cairo_scale(cr, r * 0.55, r * petalWidth);
    cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
    // The restore must precede the gradient: the path keeps its shape, but the gradient then
    // radiates from the flower's centre in canvas units instead of being bent to the petal.
    cairo_restore(cr);
    Pattern p(cairo_pattern_create_radial(x, y, 0, x, y, r * 1.1));
    const RGB inner = mix(petal, centre, 0.25);
    cairo_pattern_add_color_stop_rgba(p.get(), 0, inner.r, inner.g, inner.b, alpha);
    cairo_pattern_add_color_stop_rgba(p.get(), 1, petal.r, petal.g, petal.b, alpha);
    cairo_set_source(cr, p.get());
    cairo_fill(cr);
  }
  setColor(cr, centre, alpha);
  cairo_arc(cr, x, y, r * 0.16, 0, 2 * kPi);
  cairo_fill(cr);
}

// A branch as a tapering curve, with blossoms along it.
inline void blossomBranch(Canvas& canvas, double x0, double y0, double x1, double y1, double bend, double width,
                          const RGB& bark, const RGB& petal, std::uint32_t seed, int blossoms) {
  cairo_t* cr = canvas.cr();
  const double s = canvas.width();
  Random random(seed);
  // Control point of a quadratic curve: the chord's midpoint moved at right angles to the chord by
  // bend times its length. From (-0.05, 0.12) to (0.7, 0.32) with bend 0.15 it is (0.355, 0.1075);
  // the curve passes halfway between it and the chord.
  const double mx = (x0 + x1) / 2 + bend * (y1 - y0), my = (y0 + y1) / 2 - bend * (x1 - x0);
  auto point = [&](double t, double* px, double* py) {
    const double u = 1 - t;
    *px = (u * u * x0 + 2 * u * t * mx + t * t * x1) * s;
    *py = (u * u * y0 + 2 * u * t * my + t * t * y1) * s;
  };
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (int i = 0; i < 40; ++i) {
    double ax, ay, bx, by;
    point(i / 40.0, &ax, &ay);
    point((i + 1) / 40.0, &bx, &by);
    // A cairo stroke has a single width, so the taper is made of 40 short strokes, the last at 22%
    // of the first. Round caps hide the joints.
    cairo_set_line_width(cr, width * s * (1 - 0.8 * i / 40.0));
    setColor(cr, bark);
    cairo_move_to(cr, ax, ay);
    cairo_line_to(cr, bx, by);
    cairo_stroke(cr);
  }
  for (int i = 0; i < blossoms; ++i) {
    double px, py;
    // Starting at 0.15 keeps the thick end of the branch bare; the offsets below spread blossoms
    // up to 0.03 of the side around the wood.
    point(random.range(0.15, 1.0), &px, &py);
    px += random.range(-0.03, 0.03) * s;
    py += random.range(-0.03, 0.03) * s;
    const double r = random.range(0.012, 0.026) * s;
    flower(cr, px, py, r, 5, mix(petal, RGB{1, 1, 1}, random.range(0, 0.5)), hex(0xB0456A), random.range(0, kPi),
           random.range(0.8, 1.0), 0.48);
  }
}

// Scatters small tilted ellipses over the whole canvas. With white and a smaller size the same
// routine serves as snowfall. Half a turn covers all the tilts an ellipse can have.
inline void fallingPetals(Canvas& canvas, int count, const RGB& color, std::uint32_t seed, double size = 0.008) {
  cairo_t* cr = canvas.cr();
  const double s = canvas.width();
  Random random(seed);
  for (int i = 0; i < count; ++i) {
    const double r = random.range(0.5, 1.4) * size * s;
    cairo_save(cr);
    cairo_translate(cr, random.next() * s, random.next() * s);
    cairo_rotate(cr, random.range(0, kPi));
    cairo_scale(cr, r, r * 0.55);
    cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
    cairo_restore(cr);
    setColor(cr, color, random.range(0.45, 0.9));
    cairo_fill(cr);
  }
}

inline void bokeh(Canvas& canvas, int count, const std::vector<std::uint32_t>& colors, std::uint32_t seed,
                  double minR, double maxR, double maxAlpha) {
  Random random(seed);
  const double s = canvas.width();
  for (int i = 0; i < count; ++i) {
    // A draw of 0.7 with three colours gives 2.1, so index 2. The modulo guards against the
    // product rounding up to the size; the list must not be empty.
    const RGB c = hex(colors[static_cast<std::size_t>(random.next() * colors.size()) % colors.size()]);
    softDisc(canvas.cr(), random.next() * s, random.next() * s, random.range(minR, maxR) * s, c,
             random.range(0.25, 1.0) * maxAlpha, random.range(0.08, 0.3));
  }
}

inline void stars(Canvas& canvas, int count, double maxY, std::uint32_t seed) {
  Random random(seed);
  const double s = canvas.width();
  for (int i = 0; i < count; ++i) {
    // The radius is in pixels, unlike the position, which is scaled from fractions: with the
    // factor 2.5 below the blobs are 1.5 to 5.5 pixels in radius. maxY keeps stars out of the
    // lower part.
    const double x = random.next() * s, y = random.next() * maxY * s, r = random.range(0.6, 2.2);
    softBlob(canvas.cr(), x, y, r * 2.5, RGB{1, 1, 1}, random.range(0.3, 0.95));
  }
}

inline void bambooStalk(Canvas& canvas, double x, double width, double lean, const RGB& color, double alpha,
                        std::uint32_t seed) {
  cairo_t* cr = canvas.cr();
  const double s = canvas.width();
  Random random(seed);
  cairo_save(cr);
  // The origin moves to the foot of the stalk on the bottom edge, so it leans around its foot and
  // y grows negative upwards.
  cairo_translate(cr, x * s, s);
  cairo_rotate(cr, lean);
  // Taller than the canvas, so the top end stays out of sight even when the stalk leans.
  const double w = width * s, h = s * 1.2;
  Pattern p(cairo_pattern_create_linear(-w / 2, 0, w / 2, 0));
  // The light stop sits at 0.35 rather than in the middle, which makes the flat rectangle look
  // round and lit from the left.
  const RGB dark = scale(color, 0.7), light = mix(color, RGB{1, 1, 0.85}, 0.25);
  cairo_pattern_add_color_stop_rgba(p.get(), 0, dark.r, dark.g, dark.b, alpha);
  cairo_pattern_add_color_stop_rgba(p.get(), 0.35, light.r, light.g, light.b, alpha);
  cairo_pattern_add_color_stop_rgba(p.get(), 1, dark.r, dark.g, dark.b, alpha);
  cairo_set_source(cr, p.get());
  cairo_rectangle(cr, -w / 2, -h, w, h);
  cairo_fill(cr);
  // Walks up the stalk placing the joint rings, drawing a new gap after each. Gaps of 0.16 to 0.24
  // over a height of 1.2 give five to eight rings, some of them beyond the canvas.
  for (double y = -random.range(0.05, 0.2) * s; y > -h; y -= random.range(0.16, 0.24) * s) {
    setColor(cr, scale(color, 0.55), alpha);
    roundedRect(cr, -w * 0.56, y - w * 0.09, w * 1.12, w * 0.18, w * 0.09);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

// A bare winter tree: a trunk that forks into ever thinner branches, each topped with a line of snow.
inline void bareTree(cairo_t* cr, double x, double y, double length, double angle, double width, int depth,
                     Random& random, const RGB& bark, const RGB& snow) {
  // Angles are in radians with y pointing down, so -kPi / 2 grows straight up. Only the first
  // control point is pushed sideways by bend, which curves the branch near its root and leaves its
  // end heading for the fork.
  const double x1 = x + std::cos(angle) * length, y1 = y + std::sin(angle) * length;
  const double bend = random.range(-0.25, 0.25) * length;
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, x, y);
  cairo_curve_to(cr, x + (x1 - x) * 0.4 - std::sin(angle) * bend, y + (y1 - y) * 0.4 + std::cos(angle) * bend,
                 x + (x1 - x) * 0.7, y + (y1 - y) * 0.7, x1, y1);
  setColor(cr, bark);
  cairo_set_line_width(cr, width);
  cairo_stroke_preserve(cr);
  // The cosine limit means a lean of more than about 27 degrees from the vertical. The width
  // limit, in pixels, leaves fine twigs bare.
  if (width > 2.5 && std::abs(std::cos(angle)) > 0.45) {  // snow settles on the upper side of leaning branches
    cairo_save(cr);
    cairo_translate(cr, 0, -width * 0.35);
    setColor(cr, snow, 0.9);
    cairo_set_line_width(cr, width * 0.45);
    cairo_stroke(cr);
    cairo_restore(cr);
  } else {
    // The preserved path has to be dropped here, or the next branch's stroke would draw this one
    // again in its own width.
    cairo_new_path(cr);
  }
  if (depth == 0) return;
  // Above depth 4 no random number is drawn, as the count is fixed at 2; lower down there is a 40%
  // chance of a third fork. Branches multiply with each level, so a larger depth quickly costs
  // time.
  const int forks = depth > 4 ? 2 : 2 + (random.next() < 0.4 ? 1 : 0);
  for (int i = 0; i < forks; ++i) {
    // Even forks turn one way and odd ones the other. The one Random is shared by reference
    // through the recursion, so a change to any branch alters all that are grown after it.
    const double spread = random.range(0.25, 0.6) * (i % 2 ? 1 : -1);
    bareTree(cr, x1, y1, length * random.range(0.62, 0.8), angle + spread, width * 0.68, depth - 1, random, bark, snow);
  }
}

// ---- per-pixel fields ----

// Flowing pearly colour, like holographic foil: broad hue bands bent by slow noise, with satin highlights running
// along them.
inline void iridescent(Canvas& canvas, double baseHue, double hueSpread, double lightness, double saturation,
                       double frequency, std::uint32_t seed, bool dark = false) {
  const double s = canvas.width();
  // The incoming colour is ignored and replaced, so nothing has to be painted beforehand.
  shadePixels(canvas, [&](int x, int y, RGB& c) {
    const double u = x / s, v = y / s;
    const double warp = fbm(u * 1.1, v * 1.1, seed, 4) - 0.5;
    const double warp2 = fbm(u * 0.7 + 4.1, v * 0.7 - 2.3, seed + 9, 3) - 0.5;
    // The phase grows along a slanted direction, and the two slow noises bend it. Hue, folds and
    // shade all use this phase, which is why the highlights follow the colour bands.
    const double phase = frequency * (u * 0.75 + v * 0.55 + 0.6 * warp) + 3.0 * warp2;
    // The hue swings around baseHue and may leave 0...360: base 30 with spread 50 goes down to -20
    // and lower, which hsl() wraps.
    const double hue = baseHue + hueSpread * std::sin(phase) + 25 * warp2;
    const double fold = std::sin(phase * 1.6 + 1.3 + 2.5 * warp);
    // The eighth power keeps only narrow crests: a fold of 0 gives 0.004, of 0.8 about 0.43, and
    // of 1 the full 1.
    const double sheen = std::pow(0.5 + 0.5 * fold, 8);
    const double shade = 0.5 + 0.5 * std::sin(phase * 0.8 + 2.0 + 1.5 * warp);
    // The light variant stays between lightness - 0.06 and + 0.14, so 0.78 gives 0.72 to 0.92. The
    // dark one only adds, up to 0.51, so its folds stand out strongly.
    const double l = dark ? lightness + 0.16 * shade + 0.35 * sheen : lightness - 0.06 * (1 - shade) + 0.14 * sheen;
    c = hsl(hue, saturation * (1 - 0.45 * sheen), clamp01(l));
    // Fine noise of at most about 1.3 levels out of 255 in place of a separate grain pass; the
    // same n on all channels keeps the hue.
    const double n = (random01(x, y, seed) - 0.5) * 0.01;
    c = {c.r + n, c.g + n, c.b + n};
  });
}

// Soft cumulus: thresholded fractal noise, lit from above, over what is already drawn.
inline void clouds(Canvas& canvas, double cover, double scaleFactor, const RGB& light, const RGB& shadow, double top,
                   double bottom, std::uint32_t seed) {
  const double s = canvas.width();
  shadePixels(canvas, [&](int x, int y, RGB& c) {
    const double u = x / s, v = y / s;
    // Fades the layer in around `top` and out around `bottom`. For 0.15 and 0.55 clouds begin at
    // 0.05, are full from 0.25 to 0.4 and are gone at 0.6. Leaving early there also saves the
    // costly noise.
    const double band = smoothstep(top - 0.1, top + 0.1, v) * (1 - smoothstep(bottom - 0.15, bottom + 0.05, v));
    if (band <= 0) return;
    // The larger vertical factor makes the shapes change faster downwards than sideways, so clouds
    // come out wider than tall.
    const double n = fbm(u * scaleFactor, v * scaleFactor * 1.8, seed, 6, 0.55);
    // cover sets the threshold: 0.45 starts clouds at n = 0.55 and makes them full at 0.77, so a
    // higher cover fills more of the sky.
    const double density = smoothstep(1 - cover, 1 - cover + 0.22, n) * band;
    if (density <= 0) return;
    // Samples the same noise a little higher up, so it must use the same seed, scale and octaves
    // as n. Where the cloud thins out upwards, n exceeds it and the spot counts as lit; a
    // difference of 0.05 already gives full light.
    const double above = fbm(u * scaleFactor, (v - 0.012) * scaleFactor * 1.8, seed, 6, 0.55);
    const double lit = clamp01(0.55 + (n - above) * 9);
    const RGB cloud = mix(shadow, light, lit);
    c = mix(c, cloud, density * 0.95);
  });
}

// Curtains of aurora light hanging from a wavy line.
inline void aurora(Canvas& canvas, std::uint32_t seed) {
  const double s = canvas.width();
  const RGB green = hex(0x4DF2A6), violet = hex(0x9B6BFF), teal = hex(0x3CC8E0);
  shadePixels(canvas, [&](int x, int y, RGB& c) {
    const double u = x / s, v = y / s;
    for (int k = 0; k < 2; ++k) {
      // Each of the two curtains hangs from its own line, made of a slow sine and some noise; k
      // shifts height, wave and seed so that they do not run in parallel.
      const double line = 0.34 + 0.12 * k + 0.1 * std::sin(u * (3.1 - k) + 1.7 * k) + 0.06 * (fbm(u * 3, 0.3 * k, seed + k, 4) - 0.5);
      const double below = v - line;
      // Beyond these limits the falloff is below about 1.3%, so the noise for the rays can be
      // skipped without a visible edge.
      if (below < -0.35 || below > 0.12) continue;
      // Noise that varies quickly across (28) and slowly down (1.5) shows up as upright rays.
      const double rays = 0.55 + 0.45 * fbm(u * 28 + 3 * k, v * 1.5, seed + 40 + k, 3);
      // The lower edge is sharp and the upper one long: 0.05 below the line about 12% of the light
      // is left, 0.05 above it still about 91%.
      const double falloff = below > 0 ? std::exp(-below * below / 0.0012) : std::exp(-below * below / 0.028);
      const double intensity = falloff * rays * (k == 0 ? 0.85 : 0.55);
      const RGB tint = below > 0 ? green : mix(green, k == 0 ? violet : teal, clamp01(-below / 0.25));
      // Light is added, not mixed, so stars and sky stay visible through it. Sums above 1 are
      // clamped when shadePixels stores the pixel.
      c = {c.r + tint.r * intensity, c.g + tint.g * intensity, c.b + tint.b * intensity};
    }
  });
}

// Open sea under a pale sky: waves seen in perspective (noise stretched along the horizon, finer towards it), the
// sky's light on the far water, and the sun's glitter path.
inline void ocean(Canvas& canvas, double horizon, double sunX, std::uint32_t seed) {
  const double s = canvas.width();
  const RGB skyTop = hex(0x7FB3E0), skyLow = hex(0xEAF2F6), far = hex(0x8DB6CF), deep = hex(0x0E4C73),
            crest = hex(0xD9ECF5), glint = hex(0xFFF8E6);
  shadePixels(canvas, [&](int x, int y, RGB& c) {
    const double u = x / s, v = y / s;
    if (v < horizon) {
      // Divides by the horizon, and the water below divides by 1 - horizon, so it must lie
      // strictly between 0 and 1.
      c = mix(skyTop, skyLow, std::pow(v / horizon, 1.6));
      c = mix(c, glint, 0.35 * std::exp(-square((u - sunX) / 0.25) - square((v - horizon) / 0.12)));
      return;
    }
    const double t = (v - horizon) / (1 - horizon);          // 0 at the horizon, 1 at the bottom
    // The 0.03 keeps the distance finite: it runs from about 33 at the horizon to 0.97 at the
    // bottom. Noise taken at these stretched coordinates gets finer towards the horizon.
    const double z = 1.0 / (t + 0.03);                        // distance
    const double wx = (u - 0.5) * z, wz = z;
    const double n = fbm(wx * 1.6, wz * 6.0, seed, 5, 0.55);
    const double n2 = fbm(wx * 5.0 + 3, wz * 18.0, seed + 5, 3, 0.5);
    RGB water = mix(far, deep, smoothstep(0.0, 0.7, t));
    // Only high values of the combined noise become foam, and nearer waves show more of it.
    water = mix(water, crest, smoothstep(0.62, 0.8, n * 0.7 + n2 * 0.3) * (0.25 + 0.35 * t));
    water = scale(water, 0.88 + 0.24 * n);
    // The glitter path is centred under the sun and widens from 0.04 at the horizon to 0.26 at the
    // bottom; only peaks of the fine noise sparkle in it.
    const double path = std::exp(-square((u - sunX) / (0.04 + 0.22 * t)));
    water = mix(water, glint, path * smoothstep(0.58, 0.75, n2) * 0.85);
    // Haze goes on last so that it veils foam and glitter too: 55% sky colour at the horizon,
    // about 14% at t = 0.1.
    c = mix(water, skyLow, 0.55 * std::exp(-t * 14));
  });
}

// Warm paper with long fibres and faint mottling.
inline void paper(Canvas& canvas, const RGB& base, std::uint32_t seed) {
  const double s = canvas.width();
  shadePixels(canvas, [&](int x, int y, RGB& c) {
    const double u = x / s, v = y / s;
    const double mottle = fbm(u * 5, v * 5, seed, 5) - 0.5;
    // Frequencies of 140 across and 9 down stretch the noise into thin upright fibres.
    const double fibre = fbm(u * 140, v * 9, seed + 7, 2) - 0.5;
    // The brightness factor stays within about 6% of 1, and since it scales all channels alike the
    // paper keeps its tint.
    const double k = 1 + 0.06 * mottle + 0.035 * fibre + 0.02 * (random01(x, y, seed) - 0.5);
    c = scale(base, k);
  });
  cairo_t* cr = canvas.cr();
  // The separate seed keeps the drawn strands unrelated to the mottling. They are stroked after
  // the pixel pass, which replaces everything below it.
  Random random(seed + 99);
  for (int i = 0; i < 260; ++i) {
    const double x = random.next() * s, y = random.next() * s, len = random.range(0.01, 0.05) * s;
    const double a = random.range(0, kPi);
    cairo_move_to(cr, x, y);
    cairo_curve_to(cr, x + len * 0.3 * std::cos(a), y + len * 0.3 * std::sin(a) + random.range(-8, 8),
                   x + len * 0.7 * std::cos(a), y + len * 0.7 * std::sin(a) + random.range(-8, 8),
                   x + len * std::cos(a), y + len * std::sin(a));
    setColor(cr, scale(base, random.next() < 0.5 ? 0.86 : 1.05), random.range(0.15, 0.35));
    cairo_set_line_width(cr, random.range(0.6, 1.6));
    cairo_stroke(cr);
  }
}

// Layered dunes with a lit face and a shaded face.
inline void dunes(Canvas& canvas, std::uint32_t seed) {
  cairo_t* cr = canvas.cr();
  const double s = canvas.width();
  const RGB layers[] = {hex(0xE8B48A), hex(0xDB9A6B), hex(0xC97E52), hex(0xB0643E), hex(0x8E4B2E)};
  // Painted from the farthest dune to the nearest, each filled down to the bottom edge so that it
  // covers the one behind.
  for (int i = 0; i < 5; ++i) {
    const double base = 0.5 + i * 0.11;
    Random random(seed + i);
    const double phase = random.range(0, 6), freq = random.range(2.2, 3.6);
    cairo_new_path(cr);
    cairo_move_to(cr, 0, s);
    for (int x = 0; x <= canvas.width(); x += 4) {
      const double u = x / s;
      const double crest = std::sin(u * freq + phase) * 0.5 + 0.5;
      const double sharp = std::pow(crest, 1.8);
      // The line rises at most 0.09 + 0.02 = 0.11 above base, exactly the distance between layers,
      // so a nearer dune never reaches above the base height of the one behind it.
      cairo_line_to(cr, x, (base - 0.09 * sharp - 0.02 * fbm(u * 4, i, seed, 3)) * s);
    }
    cairo_line_to(cr, s, s);
    cairo_close_path(cr);
    Pattern p(cairo_pattern_create_linear(0, 0, s, 0));
    const RGB lit = mix(layers[i], hex(0xFFE2C0), 0.25), shade = scale(layers[i], 0.82);
    for (int k = 0; k <= 12; ++k) {
      const double u = k / 12.0;
      // The cosine is the slope of the sine used for the crest line, so the shading follows the
      // shape: ground rising to the right, which faces left, is lit, and falling ground is shaded.
      // Both must use the same freq and phase.
      const double slope = std::cos(u * freq + phase);
      const RGB c = mix(shade, lit, 0.5 + 0.5 * slope);
      cairo_pattern_add_color_stop_rgb(p.get(), u, c.r, c.g, c.b);
    }
    cairo_set_source(cr, p.get());
    cairo_fill(cr);
  }
}

inline void lotusPad(cairo_t* cr, double x, double y, double r, double squash, double notch, const RGB& color) {
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, 1, squash);
  cairo_move_to(cr, 0, 0);
  // Leaves 0.25 radians open on each side of the notch direction. Starting the path at the centre
  // turns that gap into a wedge. The squash is undone before the gradient is set, so the shading
  // stays circular.
  cairo_arc(cr, 0, 0, r, notch + 0.25, notch + 2 * kPi - 0.25);
  cairo_close_path(cr);
  cairo_restore(cr);
  Pattern p(cairo_pattern_create_radial(x, y, 0, x, y, r));
  const RGB light = mix(color, hex(0xD8F0A0), 0.3);
  cairo_pattern_add_color_stop_rgb(p.get(), 0, light.r, light.g, light.b);
  cairo_pattern_add_color_stop_rgb(p.get(), 1, color.r, color.g, color.b);
  cairo_set_source(cr, p.get());
  cairo_fill(cr);
}

inline void lotusFlower(cairo_t* cr, double x, double y, double r) {
  const RGB pink = hex(0xF28DB2), white = hex(0xFFF1F5);
  const double angles[] = {-1.25, -0.8, -0.4, 0.0, 0.4, 0.8, 1.25};
  for (int layer = 0; layer < 2; ++layer) {
    for (double a : angles) {
      // The inner layer drops the two outermost petals, leaving five, which are shorter and stand
      // closer together, at 0.6 of their angles.
      if (layer == 1 && std::abs(a) > 0.9) continue;
      cairo_save(cr);
      cairo_translate(cr, x, y);
      cairo_rotate(cr, a * (layer == 0 ? 1.0 : 0.6));
      const double len = r * (layer == 0 ? 1.0 : 0.85), w = r * 0.3;
      cairo_move_to(cr, 0, 0);
      cairo_curve_to(cr, -w, -len * 0.35, -w * 0.6, -len * 0.8, 0, -len);
      cairo_curve_to(cr, w * 0.6, -len * 0.8, w, -len * 0.35, 0, 0);
      Pattern p(cairo_pattern_create_linear(0, 0, 0, -len));
      cairo_pattern_add_color_stop_rgb(p.get(), 0, white.r, white.g, white.b);
      cairo_pattern_add_color_stop_rgb(p.get(), 1, pink.r, pink.g, pink.b);
      // Set while the petal's own rotation is in force, so the fade runs from its white base to
      // its pink tip whichever way it points. The fill keeps the path for the outline.
      cairo_set_source(cr, p.get());
      cairo_fill_preserve(cr);
      cairo_set_source_rgba(cr, 0.75, 0.35, 0.5, 0.35);
      cairo_set_line_width(cr, 1.2);
      cairo_stroke(cr);
      cairo_restore(cr);
    }
  }
}

inline void reeds(Canvas& canvas, double x0, double x1, double baseY, int count, const RGB& color, std::uint32_t seed) {
  cairo_t* cr = canvas.cr();
  const double s = canvas.width();
  Random random(seed);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (int i = 0; i < count; ++i) {
    // Heights are fractions of the side, and the bend range reaches further right than left, so
    // the clump leans slightly to the right.
    const double x = random.range(x0, x1) * s, h = random.range(0.08, 0.26) * s, bend = random.range(-0.04, 0.06) * s;
    cairo_move_to(cr, x, baseY * s);
    cairo_curve_to(cr, x, baseY * s - h * 0.5, x + bend * 0.5, baseY * s - h * 0.8, x + bend, baseY * s - h);
    setColor(cr, color, random.range(0.7, 1.0));
    cairo_set_line_width(cr, random.range(2.0, 5.0));
    cairo_stroke(cr);
  }
}

// ---- the recipes ----

inline void darkGlow(Canvas& c, std::uint32_t top, std::uint32_t bottom, std::vector<Glow> glows, std::uint32_t seed) {
  // The glows come by value, so they can be strengthened here: alpha 0.55 becomes 0.7425 and
  // radius 0.55 becomes 0.6325. The limit keeps alpha valid.
  for (auto& g : glows) {
    g.alpha = std::min(1.0, g.alpha * 1.35);
    g.radius *= 1.15;
  }
  glowField(c, 100, stops({{0, top}, {1, bottom}}), glows, 0.018, seed);
}

inline void lightGlow(Canvas& c, std::uint32_t top, std::uint32_t bottom, std::vector<Glow> glows, std::uint32_t seed) {
  // Uses the glows as given and less grain than the dark variant.
  glowField(c, 70, stops({{0, top}, {1, bottom}}), glows, 0.01, seed);
}

inline void bokehField(Canvas& c, std::uint32_t top, std::uint32_t bottom, std::vector<std::uint32_t> colors,
                       std::uint32_t seed) {
  fillLinear(c, 110, stops({{0, top}, {1, bottom}}));
  // The first colour also tints a large glow behind the discs, so it sets the mood of the picture,
  // and the list needs at least one entry.
  softBlob(c.cr(), 0.3 * c.width(), 0.35 * c.width(), 0.7 * c.width(), hex(colors[0]), 0.25);
  // Big faint discs go first as the far background, then smaller and brighter ones; the second
  // seed keeps the two sets from sharing positions.
  bokeh(c, 60, colors, seed, 0.04, 0.11, 0.18);
  bokeh(c, 40, colors, seed + 1, 0.015, 0.045, 0.45);
  addGrain(c, 0.014, seed);
}

inline void floralField(Canvas& c, std::uint32_t background, std::vector<std::uint32_t> petals, std::uint32_t centre,
                        std::uint32_t leafColor, int count, double minR, double maxR, int petalCount,
                        std::uint32_t seed) {
  fillLinear(c, 90, {{0, hex(background)}, {1, scale(hex(background), 0.93)}});
  const double s = c.width();
  Random random(seed);
  // All leaves are drawn before the first flower, so no leaf covers a blossom. Both loops use one
  // Random, so a different count also moves the flowers.
  for (int i = 0; i < count * 2; ++i)
    leaf(c.cr(), random.next() * s, random.next() * s, random.range(0.06, 0.14) * s, random.range(0.015, 0.03) * s,
         random.range(0, 2 * kPi), hex(leafColor), random.range(0.55, 0.9));
  for (int i = 0; i < count; ++i) {
    const RGB p = hex(petals[static_cast<std::size_t>(random.next() * petals.size()) % petals.size()]);
    flower(c.cr(), random.next() * s, random.next() * s, random.range(minR, maxR) * s, petalCount, p, hex(centre),
           random.range(0, kPi), 1.0, random.range(0.34, 0.46));
  }
  addGrain(c, 0.012, seed);
}

inline std::vector<WallpaperRecipe> recipes() {
  std::vector<WallpaperRecipe> r;
  // The returned list keeps the order of these add calls. The functions run later, so they must
  // not refer to locals of recipes().
  auto add = [&r](std::string id, std::function<void(Canvas&)> draw) { r.push_back({std::move(id), std::move(draw)}); };

  // Dark: deep grounds lit by coloured glows.
  add("d2", [](Canvas& c) { darkGlow(c, 0x0B1026, 0x1A1D45, {{0.2, 0.25, 0.55, 0x3B3FCB, 0.55}, {0.85, 0.8, 0.6, 0x0FA3A3, 0.4}, {0.6, 0.45, 0.3, 0x7B4FE0, 0.3}}, 2); });
  add("d3", [](Canvas& c) { darkGlow(c, 0x141313, 0x1E1A17, {{0.85, 0.9, 0.7, 0xD98A2B, 0.55}, {0.2, 0.1, 0.45, 0x6B3A1C, 0.35}}, 3); });
  add("d4", [](Canvas& c) { darkGlow(c, 0x1A0B22, 0x2A0F33, {{0.25, 0.7, 0.6, 0xC23BB0, 0.5}, {0.8, 0.2, 0.5, 0x6A3BE0, 0.45}}, 4); });
  add("d5", [](Canvas& c) { darkGlow(c, 0x07140F, 0x0E2419, {{0.5, 1.0, 0.75, 0x1FA06A, 0.5}, {0.1, 0.2, 0.4, 0x2F6B52, 0.35}}, 5); });
  // Both glow centres lie just off the canvas, at y -0.05 and 1.1, so light seems to spill in from
  // the edges.
  add("d6", [](Canvas& c) { darkGlow(c, 0x050608, 0x0C0F14, {{0.5, -0.05, 0.75, 0x5C86D6, 0.5, 1.3}, {0.5, 1.1, 0.5, 0x1B2740, 0.5}}, 6); });
  add("d7", [](Canvas& c) { darkGlow(c, 0x061A22, 0x0A1030, {{0.1, 0.8, 0.6, 0x00B5C8, 0.45, 0.5}, {0.9, 0.3, 0.5, 0x2A55C9, 0.4}}, 7); });
  add("d8", [](Canvas& c) { darkGlow(c, 0x111214, 0x1A1B1F, {{0.8, 0.75, 0.6, 0xB3243B, 0.5}, {0.2, 0.2, 0.45, 0x4A1F35, 0.45}}, 8); });

  // Light: airy pastel washes.
  add("l1", [](Canvas& c) { lightGlow(c, 0xFFF4EA, 0xFFE3D3, {{0.2, 0.25, 0.55, 0xFFC7C2, 0.6}, {0.85, 0.75, 0.55, 0xFFD9A8, 0.55}}, 11); });
  add("l2", [](Canvas& c) { lightGlow(c, 0xF0FBF7, 0xDDF4EE, {{0.8, 0.2, 0.6, 0xA8E8DA, 0.6}, {0.2, 0.85, 0.5, 0xC9F0C4, 0.55}}, 12); });
  add("l3", [](Canvas& c) { lightGlow(c, 0xF5F1FF, 0xE6DDFA, {{0.3, 0.7, 0.6, 0xCDB8F5, 0.6}, {0.85, 0.2, 0.45, 0xF3C9E8, 0.55}}, 13); });
  add("l4", [](Canvas& c) { lightGlow(c, 0xF2F8FF, 0xDCEBFB, {{0.7, 0.3, 0.6, 0xB5D5F7, 0.6}, {0.15, 0.9, 0.5, 0xD6E9FF, 0.6}}, 14); });
  add("l5", [](Canvas& c) { lightGlow(c, 0xFBF6EE, 0xF1E6D6, {{0.25, 0.3, 0.6, 0xEFD9B8, 0.55}, {0.8, 0.85, 0.5, 0xE8CFC0, 0.5}}, 15); });
  add("l6", [](Canvas& c) { lightGlow(c, 0xF7EEFA, 0xFFE9DE, {{0.15, 0.2, 0.55, 0xE1C8F2, 0.6}, {0.9, 0.85, 0.6, 0xFFCFB5, 0.6}}, 16); });

  // Blossoms and bokeh.
  add("b1", [](Canvas& c) {  // Ethereal Pink Blossom
    fillLinear(c, 120, stops({{0, 0xFDEAF1}, {0.6, 0xF8CCDB}, {1, 0xF2B3C8}}));
    const double s = c.width();
    Random random(21);
    for (int i = 0; i < 14; ++i) {  // out of focus, far away
      const double x = random.next() * s, y = random.next() * s, r = random.range(0.06, 0.14) * s;
      for (int k = 0; k < 5; ++k) {
        const double a = k * 2 * kPi / 5 + i;
        softBlob(c.cr(), x + std::cos(a) * r * 0.5, y + std::sin(a) * r * 0.5, r * 0.55, hex(0xFFF5F8), 0.4, 0.75, a);
      }
    }
    // A pale veil between the two groups pushes the blurred blossoms further back.
    softBlob(c.cr(), 0.5 * s, 0.5 * s, 0.6 * s, hex(0xFFFFFF), 0.25);
    for (int i = 0; i < 7; ++i) {  // in focus
      const double x = random.range(0.1, 0.9) * s, y = random.range(0.1, 0.9) * s, r = random.range(0.05, 0.09) * s;
      softBlob(c.cr(), x, y, r * 1.8, hex(0xFFFFFF), 0.35);
      flower(c.cr(), x, y, r, 5, hex(0xFFF0F5), hex(0xE0588A), random.range(0, kPi), 0.95, 0.5);
      softBlob(c.cr(), x, y, r * 0.35, hex(0xF27FA6), 0.45);
    }
    bokeh(c, 36, {0xFFFFFF, 0xFFD1E0}, 22, 0.008, 0.025, 0.6);
    addGrain(c, 0.01, 21);
  });
  add("b2", [](Canvas& c) {  // Glowing Flower Silhouettes
    fillLinear(c, 100, stops({{0, 0x120A24}, {1, 0x2A0E2E}}));
    const double s = c.width();
    Random random(23);
    for (int i = 0; i < 7; ++i) {
      const double x = random.range(0.1, 0.9) * s, y = random.range(0.1, 0.9) * s, r = random.range(0.07, 0.15) * s;
      const RGB glow = hex(i % 2 ? 0xFF7AA8 : 0xFFB36B);
      softBlob(c.cr(), x, y, r * 2.2, glow, 0.35);
      // The glowing flower is 6% larger and has the same rotation as the dark one drawn over it,
      // so only a thin rim of light remains around the silhouette.
      flower(c.cr(), x, y, r * 1.06, 6, glow, glow, i * 0.7, 0.9);
      flower(c.cr(), x, y, r, 6, hex(0x1A0C26), hex(0x2A1236), i * 0.7, 1.0);
    }
    addGrain(c, 0.015, 23);
  });
  add("b3", [](Canvas& c) {  // Moonlit Petals
    fillLinear(c, 95, stops({{0, 0x0E1A3A}, {0.6, 0x1D2F5E}, {1, 0x34406E}}));
    moon(c, 0.74, 0.22, 0.07, hex(0xF4F1E6), 0.3);
    fallingPetals(c, 140, hex(0xE9D9EE), 24, 0.009);
    addGrain(c, 0.014, 24);
  });
  add("b4", [](Canvas& c) { bokehField(c, 0x2A1A0C, 0x120B06, {0xFFC76B, 0xFF9B4A, 0xFFE3A8}, 31); });
  add("b5", [](Canvas& c) { bokehField(c, 0x07222E, 0x04111C, {0x4FD1E8, 0x3A8CF0, 0xA8F0FF}, 32); });
  add("b6", [](Canvas& c) { bokehField(c, 0x2A0F2E, 0x160822, {0xFF6FB5, 0xB36BFF, 0xFFB0E0}, 33); });
  add("b7", [](Canvas& c) { bokehField(c, 0x1B2A10, 0x0C1608, {0xC8F06B, 0x6BD67A, 0xFFF3A0}, 34); });
  add("b8", [](Canvas& c) { bokehField(c, 0x202226, 0x0F1012, {0xE6E9EF, 0xAFB6C3, 0xFFFFFF}, 35); });

  // Iridescent sheens.
  const struct {
    double hue, spread, light, sat, freq;
    bool dark;
  } iri[] = {{200, 70, 0.78, 0.6, 5, false}, {300, 60, 0.8, 0.55, 4, false}, {170, 80, 0.76, 0.5, 6, false},
             {30, 50, 0.8, 0.6, 4.5, false},  {260, 90, 0.74, 0.6, 5.5, false}, {330, 45, 0.82, 0.5, 3.5, false},
             {120, 70, 0.78, 0.45, 5, false}, {220, 120, 0.75, 0.55, 7, false}, {270, 70, 0.22, 0.6, 5, true},
             {190, 80, 0.2, 0.65, 6, true}};
  for (int i = 0; i < 10; ++i) {
    const auto p = iri[i];
    // Gives iri1 to iri10 with seeds 40 to 49. p and i are captured by value because the loop has
    // ended by the time a recipe is drawn.
    add("iri" + std::to_string(i + 1),
        [p, i](Canvas& c) { iridescent(c, p.hue, p.spread, p.light, p.sat, p.freq, 40u + static_cast<std::uint32_t>(i), p.dark); });
  }

  // Floral patterns.
  add("floral1", [](Canvas& c) { floralField(c, 0xFBF5EA, {0xFFFFFF, 0xFFE7A8, 0xF7C9D4}, 0xE9A93B, 0xA8C49A, 38, 0.025, 0.05, 8, 51); });
  add("floral2", [](Canvas& c) { floralField(c, 0x17382C, {0xF6F2E8, 0xEAD9C2}, 0xD9A441, 0x2E6B4F, 26, 0.035, 0.07, 6, 52); });
  add("floral3", [](Canvas& c) { floralField(c, 0xFBE4E4, {0xF28FA6, 0xF7B5C3, 0xE0637F}, 0xF7D27A, 0x9CC29A, 30, 0.04, 0.08, 10, 53); });
  add("floral4", [](Canvas& c) { floralField(c, 0xE9F1FA, {0x6E8FD8, 0x9DB5EE, 0xC7B8F0}, 0xF5D66B, 0x8DB59B, 44, 0.02, 0.045, 5, 54); });

  // Japanese ink-print landscapes.
  add("j1", [](Canvas& c) {  // Misty Pond
    fillLinear(c, 90, stops({{0, 0xDCE3DE}, {0.55, 0xEEF1EC}, {1, 0xC9D3CE}}));
    ridge(c, 0.42, 0.12, 2.0, 61, hex(0xA9B8B3), hex(0xE9EDE8), 0.7);
    // Mist goes over the foot of each ridge before the next, darker one is drawn, which separates
    // the layers in depth.
    mistBand(c, 0.45, 0.06, hex(0xF3F5F1), 0.8);
    ridge(c, 0.52, 0.1, 3.0, 62, hex(0x7E918C), hex(0xE0E6E1), 0.7);
    mistBand(c, 0.55, 0.05, hex(0xF3F5F1), 0.7);
    water(c, 0.6, hex(0xB5C3BF), hex(0xDDE4E0), 63);
    reeds(c, 0.0, 0.3, 0.93, 40, hex(0x3F4F4A), 64);
    reeds(c, 0.8, 1.0, 0.97, 25, hex(0x3F4F4A), 65);
    addGrain(c, 0.012, 61);
  });
  add("j2", [](Canvas& c) {  // Bamboo Grove
    fillLinear(c, 90, stops({{0, 0xE4EFD9}, {1, 0xB9D3A8}}));
    Random random(71);
    for (int layer = 0; layer < 3; ++layer) {
      // The stalks go from pale to full green: 0.6, 0.3 and 0 of the light tint from back to
      // front.
      const RGB color = mix(hex(0x3E7A3A), hex(0xDCEBD0), 0.6 - layer * 0.3);
      // Layers have 7, 9 and 11 stalks, fewer than the step of 20 between their seeds, so no two
      // stalks share a seed.
      for (int i = 0; i < 7 + layer * 2; ++i)
        bambooStalk(c, random.next(), 0.018 + 0.012 * layer, random.range(-0.04, 0.04), color, 1.0, 72 + layer * 20 + i);
      mistBand(c, 0.85, 0.25, hex(0xE8F1DF), 0.35 - layer * 0.1);
      const double s = c.width();
      for (int i = 0; i < 26; ++i)
        leaf(c.cr(), random.next() * s, random.range(0, 0.7) * s, random.range(0.05, 0.1) * s, 0.009 * s,
             random.range(0.3, 2.8), color, 0.9);
    }
    addGrain(c, 0.012, 71);
  });
  add("j3", [](Canvas& c) {  // Cherry Blossoms
    fillLinear(c, 90, stops({{0, 0xFBEFF1}, {1, 0xF3D6DD}}));
    softBlob(c.cr(), 0.7 * c.width(), 0.35 * c.width(), 0.25 * c.width(), hex(0xF29BAE), 0.35);
    ridge(c, 0.86, 0.08, 2.5, 81, hex(0xD9B7C0), hex(0xF7E6EA), 0.5);
    // Both branches start outside the canvas, at x -0.05 and 1.05, so their cut ends stay hidden.
    blossomBranch(c, -0.05, 0.12, 0.7, 0.32, 0.15, 0.028, hex(0x4A3034), hex(0xF7B7C8), 82, 70);
    blossomBranch(c, 1.05, 0.02, 0.45, 0.18, -0.2, 0.018, hex(0x4A3034), hex(0xF9C8D5), 83, 40);
    fallingPetals(c, 90, hex(0xF4A9BD), 84);
    addGrain(c, 0.01, 81);
  });
  add("j4", [](Canvas& c) {  // Mountain River with Rabbit
    fillLinear(c, 90, stops({{0, 0xE9E4D5}, {1, 0xD8D3C2}}));
    moon(c, 0.25, 0.18, 0.05, hex(0xD86A4A), 0.15);
    ridge(c, 0.45, 0.2, 1.6, 91, hex(0x8A958E), hex(0xE4E0D2), 0.75);
    mistBand(c, 0.5, 0.05, hex(0xEEEADF), 0.7);
    ridge(c, 0.6, 0.14, 2.6, 92, hex(0x56655E), hex(0xD9D6C7), 0.6);
    cairo_t* cr = c.cr();
    const double s = c.width();
    // The outline goes down the left bank, along the bottom edge from 0.35 to 0.85, and back up
    // the right bank to the same starting point, which makes the river end in a tip.
    cairo_move_to(cr, 0.5 * s, 0.6 * s);  // the river widening from the far valley towards the viewer
    cairo_curve_to(cr, 0.38 * s, 0.72 * s, 0.72 * s, 0.8 * s, 0.35 * s, 1.0 * s);
    cairo_line_to(cr, 0.85 * s, 1.0 * s);
    cairo_curve_to(cr, 0.95 * s, 0.82 * s, 0.5 * s, 0.72 * s, 0.5 * s, 0.6 * s);
    cairo_close_path(cr);
    Pattern river(cairo_pattern_create_linear(0, 0.62 * s, 0, s));
    cairo_pattern_add_color_stop_rgb(river.get(), 0, 0.86, 0.88, 0.85);
    cairo_pattern_add_color_stop_rgb(river.get(), 1, 0.55, 0.66, 0.68);
    cairo_set_source(cr, river.get());
    cairo_fill(cr);
    rabbit(c, 0.2, 0.86, 0.07, hex(0xF7F4EC));
    addGrain(c, 0.013, 91);
  });
  add("j5", [](Canvas& c) {  // Lotus Pond
    fillLinear(c, 90, stops({{0, 0x2C6E6A}, {1, 0x15403F}}));
    // With top 0 the water fills the whole canvas: the pond is seen from above, without a horizon.
    water(c, 0.0, hex(0x123A3B), hex(0x2F7672), 101, 0.04);
    const double s = c.width();
    Random random(102);
    for (int i = 0; i < 22; ++i) {
      const double y = random.range(0.05, 1.0);
      // Pads further down are larger, from 0.55 to 1.5 times the drawn radius, to suggest
      // nearness.
      lotusPad(c.cr(), random.next() * s, y * s, random.range(0.05, 0.11) * s * (0.5 + y), 0.45,
               random.range(0, 2 * kPi), mix(hex(0x2F7A3A), hex(0x7BB661), random.next()));
    }
    lotusFlower(c.cr(), 0.35 * s, 0.55 * s, 0.12 * s);
    lotusFlower(c.cr(), 0.72 * s, 0.8 * s, 0.09 * s);
    addGrain(c, 0.012, 101);
  });
  add("j6", [](Canvas& c) {  // Crescent Moon Lake
    fillLinear(c, 90, stops({{0, 0x0D1533}, {0.55, 0x2B3566}, {1, 0x131A3A}}));
    stars(c, 160, 0.5, 111);
    moon(c, 0.68, 0.2, 0.055, hex(0xFFF4D6), 0.22, 0.45);
    ridge(c, 0.55, 0.14, 2.0, 112, hex(0x1A2145), hex(0x2B3566), 0.3);
    water(c, 0.58, hex(0x0E1430), hex(0x222B55), 113, 0.06);
    const double s = c.width();
    // Sixteen blobs flattened to 0.08 of their width form the glints. They share the moon's x of
    // 0.68, so moving one means moving the other; they run from y 0.62 to 0.95 and widen from 0.05
    // to 0.11.
    for (int i = 0; i < 16; ++i)  // the moon's path on the water
      softBlob(c.cr(), 0.68 * s, (0.62 + i * 0.022) * s, (0.05 + i * 0.004) * s, hex(0xFFF0C8), 0.18, 0.08);
    addGrain(c, 0.016, 111);
  });
  add("j7", [](Canvas& c) {  // Rabbit by Lake
    fillLinear(c, 90, stops({{0, 0xF2C9A8}, {0.5, 0xE8B9A8}, {1, 0xB98E9A}}));
    moon(c, 0.3, 0.32, 0.08, hex(0xFFE3C2), 0.35);
    ridge(c, 0.52, 0.1, 2.2, 121, hex(0x9C7C8C), hex(0xE8C0B0), 0.5);
    water(c, 0.55, hex(0x8E6F86), hex(0xD9AFA6), 122);
    const double s = c.width();
    cairo_t* cr = c.cr();
    cairo_move_to(cr, 0, 0.82 * s);  // the near shore
    cairo_curve_to(cr, 0.3 * s, 0.78 * s, 0.6 * s, 0.84 * s, s, 0.8 * s);
    cairo_line_to(cr, s, s);
    cairo_line_to(cr, 0, s);
    cairo_close_path(cr);
    // Shore, reeds and rabbit share this colour, so they merge into one silhouette against the
    // water.
    setColor(cr, hex(0x3E2E3E));
    cairo_fill(cr);
    reeds(c, 0.75, 0.98, 0.83, 30, hex(0x3E2E3E), 123);
    rabbit(c, 0.42, 0.775, 0.075, hex(0x3E2E3E));
    addGrain(c, 0.013, 121);
  });
  add("j8", [](Canvas& c) {  // Rabbit on Misty Hill
    fillLinear(c, 90, stops({{0, 0xE6E8EF}, {1, 0xCFD4E0}}));
    moon(c, 0.6, 0.38, 0.17, hex(0xF7F3EA), 0.25);
    ridge(c, 0.62, 0.1, 1.5, 131, hex(0xB3BACB), hex(0xE6E8EF), 0.6);
    mistBand(c, 0.66, 0.06, hex(0xF1F2F6), 0.8);
    const double s = c.width();
    cairo_t* cr = c.cr();
    cairo_move_to(cr, 0, 0.8 * s);  // the hill the rabbit sits on
    cairo_curve_to(cr, 0.25 * s, 0.72 * s, 0.45 * s, 0.62 * s, 0.6 * s, 0.63 * s);
    cairo_curve_to(cr, 0.78 * s, 0.64 * s, 0.9 * s, 0.74 * s, s, 0.78 * s);
    cairo_line_to(cr, s, s);
    cairo_line_to(cr, 0, s);
    cairo_close_path(cr);
    setColor(cr, hex(0x5D6478));
    cairo_fill(cr);
    mistBand(c, 0.9, 0.12, hex(0xE6E8EF), 0.6);
    // Drawn after the mist so that it stays crisp. It shares the hill's colour and the moon's x of
    // 0.6, which sets it against the moon's glow.
    rabbit(c, 0.6, 0.6, 0.065, hex(0x5D6478));
    addGrain(c, 0.012, 131);
  });
  add("j9", [](Canvas& c) {  // Winter Pond
    fillLinear(c, 90, stops({{0, 0xDCE6F0}, {0.5, 0xEEF3F8}, {1, 0xE4ECF3}}));
    softBlob(c.cr(), 0.3 * c.width(), 0.25 * c.width(), 0.35 * c.width(), hex(0xFFFFFF), 0.6);
    ridge(c, 0.5, 0.12, 2.0, 141, hex(0xAEBBCB), hex(0xF2F5F9), 0.7);
    mistBand(c, 0.54, 0.05, hex(0xF4F7FA), 0.7);
    ridge(c, 0.6, 0.07, 3.2, 142, hex(0xF3F6FA), hex(0xFBFCFD), 0.3);
    const double s = c.width();
    cairo_t* cr = c.cr();
    cairo_save(cr);  // the frozen pond, darker towards its far shore
    cairo_translate(cr, 0.48 * s, 0.8 * s);
    cairo_scale(cr, 0.4 * s, 0.09 * s);
    cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
    cairo_restore(cr);
    // The gradient spans exactly the pond's height, 0.8 ± 0.09. It is given in canvas units, so it
    // relies on the scale having been restored above.
    Pattern ice(cairo_pattern_create_linear(0, 0.71 * s, 0, 0.89 * s));
    cairo_pattern_add_color_stop_rgb(ice.get(), 0, 0.62, 0.72, 0.82);
    cairo_pattern_add_color_stop_rgb(ice.get(), 1, 0.84, 0.9, 0.95);
    cairo_set_source(cr, ice.get());
    cairo_fill(cr);
    Random random(143);
    // Widths shrink by 0.68 per level: on a 2048 canvas the trunk is about 49 pixels wide and the
    // last twigs about 3.3. Each tree has its own Random, so changing one leaves the other as it
    // is.
    bareTree(cr, 0.9 * s, 0.95 * s, 0.22 * s, -kPi / 2 - 0.12, 0.024 * s, 7, random, hex(0x3E4653), hex(0xFFFFFF));
    Random random2(144);
    bareTree(cr, 0.14 * s, 0.7 * s, 0.09 * s, -kPi / 2 + 0.1, 0.01 * s, 6, random2, hex(0x7A8494), hex(0xFFFFFF));
    fallingPetals(c, 260, hex(0xFFFFFF), 145, 0.0035);
    addGrain(c, 0.01, 141);
  });
  add("t2", [](Canvas& c) { paper(c, hex(0xF1E9DA), 151); });
  add("desert1", [](Canvas& c) {
    fillLinear(c, 90, stops({{0, 0xF7D9B5}, {0.45, 0xFBE8CF}, {1, 0xE9B98E}}));
    softBlob(c.cr(), 0.7 * c.width(), 0.3 * c.width(), 0.3 * c.width(), hex(0xFFF3DC), 0.7);
    // The sun's lower rim is at 0.35 and the highest possible dune crest at 0.39, so the disc
    // stays clear of the sand.
    softDisc(c.cr(), 0.7 * c.width(), 0.3 * c.width(), 0.05 * c.width(), hex(0xFFF8EC), 0.95, 0.1);
    dunes(c, 161);
    addGrain(c, 0.016, 161);
  });
  add("cloud5", [](Canvas& c) {
    fillLinear(c, 90, stops({{0, 0x9FB8E6}, {0.6, 0xE7C7D6}, {1, 0xF7DDC8}}));
    clouds(c, 0.48, 2.6, hex(0xFFF6F0), hex(0xC8B2C8), 0.05, 0.95, 171);
    addGrain(c, 0.01, 171);
  });
  add("bluecloud1", [](Canvas& c) {
    fillLinear(c, 90, stops({{0, 0x2F6FD0}, {0.7, 0x7FB2EE}, {1, 0xB9D6F5}}));
    clouds(c, 0.45, 2.2, hex(0xFFFFFF), hex(0x9DB3D6), 0.1, 1.0, 181);
    addGrain(c, 0.01, 181);
  });
  add("sunset1", [](Canvas& c) {
    fillLinear(c, 90, stops({{0, 0x2B1B4D}, {0.35, 0x8E3B72}, {0.6, 0xF0765A}, {0.78, 0xFBC170}, {1, 0xF5A060}}));
    const double s = c.width();
    softBlob(c.cr(), 0.5 * s, 0.74 * s, 0.45 * s, hex(0xFFD28A), 0.6, 0.6);
    softDisc(c.cr(), 0.5 * s, 0.74 * s, 0.08 * s, hex(0xFFF0C4), 0.95, 0.08);
    // These clouds have faded out by 0.6, just above the sun's upper rim at 0.66; the ridges that
    // follow may cover its lower part.
    clouds(c, 0.3, 3.5, hex(0xFFB38A), hex(0x6E2E5E), 0.15, 0.55, 191);
    ridge(c, 0.82, 0.06, 2.0, 192, hex(0x3A1A3A), hex(0x5A2448), 0.2);
    ridge(c, 0.9, 0.05, 3.0, 193, hex(0x200E24), hex(0x2A1030), 0.1);
    addGrain(c, 0.014, 191);
  });
  add("aurora1", [](Canvas& c) {
    fillLinear(c, 90, stops({{0, 0x020814}, {0.6, 0x06182A}, {1, 0x0B2236}}));
    // Stars come before the aurora, which only adds light and lets them shine through, and before
    // the ridge, which hides those near its line.
    stars(c, 260, 0.8, 201);
    aurora(c, 202);
    ridge(c, 0.86, 0.1, 2.4, 203, hex(0x03080E), hex(0x07131F), 0.2);
    addGrain(c, 0.014, 201);
  });
  add("mist1", [](Canvas& c) {
    fillLinear(c, 90, stops({{0, 0xDDE5EC}, {1, 0xB8C6D3}}));
    const std::uint32_t layers[] = {0xB7C4D1, 0x97A8B9, 0x788CA0, 0x5B7088, 0x41556D};
    for (int i = 0; i < 5; ++i) {
      // From back to front the ridges step down by 0.13, darken and get busier outlines. The mist
      // band follows each at 0.04 below its base line, so it veils that foot but not the next
      // ridge.
      ridge(c, 0.38 + i * 0.13, 0.12, 1.6 + i * 0.5, 211u + static_cast<std::uint32_t>(i), hex(layers[i]), hex(0xE6ECF1), 0.55);
      mistBand(c, 0.42 + i * 0.13, 0.05, hex(0xE9EEF2), 0.55);
    }
    addGrain(c, 0.012, 211);
  });
  add("ocean1", [](Canvas& c) {
    ocean(c, 0.42, 0.62, 221);
    addGrain(c, 0.008, 221);
  });

  // Bold mesh gradients.
  add("g", [](Canvas& c) { glowField(c, 135, stops({{0, 0x3B5BDB}, {1, 0x9C36B5}}), {{0.85, 0.85, 0.7, 0xF06595, 0.75}, {0.15, 0.2, 0.55, 0x4DABF7, 0.6}}, 0.015, 231); });
  // Calls glowField directly, so the alphas and radii here are used as written, without the boost
  // that darkGlow adds.
  add("g1", [](Canvas& c) { glowField(c, 120, stops({{0, 0xFF8A5B}, {1, 0xE8457A}}), {{0.2, 0.8, 0.6, 0xFFD166, 0.7}, {0.85, 0.15, 0.55, 0xB83280, 0.6}}, 0.015, 232); });
  add("g2", [](Canvas& c) { glowField(c, 60, stops({{0, 0x0CA678}, {1, 0x1098AD}}), {{0.8, 0.2, 0.6, 0xC0EB75, 0.7}, {0.2, 0.85, 0.6, 0x15AABF, 0.6}}, 0.015, 233); });
  add("g3", [](Canvas& c) { glowField(c, 150, stops({{0, 0x5F3DC4}, {1, 0x1C7ED6}}), {{0.2, 0.3, 0.6, 0x22B8CF, 0.6}, {0.85, 0.8, 0.6, 0xCC5DE8, 0.65}}, 0.015, 234); });
  add("g5", [](Canvas& c) { glowField(c, 100, stops({{0, 0x3D0C11}, {1, 0xD9480F}}), {{0.75, 0.3, 0.6, 0xFF922B, 0.65}, {0.2, 0.75, 0.55, 0xC2255C, 0.6}}, 0.016, 235); });
  return r;
}

}  // namespace wall

// In the order of the background table.
inline std::vector<WallpaperRecipe> wallpaperRecipes() { return wall::recipes(); }

}  // namespace artwork
