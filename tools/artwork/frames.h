#pragma once
// Device frames and sensor overlays. A frame is drawn at exactly its catalogue frame size: side buttons, a
// metal rail lit from the upper left (shaded per pixel from the distance to the outline, so the edge reads as a
// rounded or flat band with specular lines), black front glass, and a transparent screen opening. Everything
// outside the phone is transparent, so the renderer can build the shadow from the artwork's alpha.
#include "TarnwickCore/model/device_mockup.h"
#include "tools/artwork/paint.h"

#include <string>
#include <vector>

namespace artwork {

// ---- geometry ----
// Frame size, screen rect and corner radius come from the device catalogue; how each model's edge looks (its
// keys, rail and antenna lines) is the artwork's own business and lives here.

enum class Rail { Rounded, Flat, Matte };

struct Button {
  bool left;     // on the left rail, else the right
  double top;    // fractions of the frame height
  double bottom;
  bool glass;    // a flush sapphire control instead of a metal key
};

struct FrameGeometry {
  int width, height;
  double screenX, screenY, screenW, screenH, screenRadius;
  double buttonDepth;   // how far keys stand out of the body
  double metalWidth;    // the rail seen from the front
  double openingInset;  // screen opening inside the screen rect (negative: larger than the rect)
  Rail rail;
  std::vector<Button> buttons;
  std::vector<double> antennaLines;  // fractions of the height where the rail is split by a plastic line
};

inline FrameGeometry frameGeometry(const tarnwick::DeviceMockup& m) {
  using tarnwick::DeviceMockup;
  FrameGeometry g{static_cast<int>(std::lround(m.frameSize.width)), static_cast<int>(std::lround(m.frameSize.height)),
                  m.screenRect.origin.x, m.screenRect.origin.y, m.screenRect.size.width, m.screenRect.size.height,
                  m.screenCornerRadius, 9, 30, 2, Rail::Rounded, {}, {0.105, 0.895}};
  if (m.id == DeviceMockup::iPhone16e().id || m.id == DeviceMockup::iPhone17e().id) {
    g.buttonDepth = 10;
    g.rail = Rail::Flat;
    g.buttons = {{true, 0.190, 0.226, false}, {true, 0.272, 0.333, false}, {true, 0.355, 0.416, false},
                 {false, 0.290, 0.392, false}};
    g.antennaLines = {0.10, 0.90};
  } else if (m.id == DeviceMockup::iPhoneAir().id) {
    // The Air's opening is a little larger than its screen; the renderer fills the gap with a black underlay.
    g.metalWidth = 26;
    g.openingInset = -2;
    g.buttons = {{true, 0.200, 0.236, false}, {true, 0.282, 0.340, false}, {true, 0.362, 0.420, false},
                 {false, 0.292, 0.392, false}, {false, 0.575, 0.632, true}};
    g.antennaLines = {0.10, 0.90};
  } else if (m.id == DeviceMockup::iPhoneClayWhite().id) {
    g.rail = Rail::Matte;
    g.buttons = {{true, 0.205, 0.243, false}, {true, 0.290, 0.352, false}, {true, 0.376, 0.438, false},
                 {false, 0.300, 0.405, false}};
    g.antennaLines.clear();
  } else {  // iPhone 17 Pro and Pro Max: Action button, volume, side button and the flush Camera Control
    g.buttons = {{true, 0.205, 0.243, false}, {true, 0.290, 0.352, false}, {true, 0.376, 0.438, false},
                 {false, 0.300, 0.405, false}, {false, 0.590, 0.652, true}};
  }
  return g;
}

// ---- shading ----

// Signed distance to a rounded box (negative inside) and the outward normal there.
struct RoundedBox {
  double cx, cy, hw, hh, r;
  double distance(double px, double py, double* nx = nullptr, double* ny = nullptr) const {
    const double sx = px < cx ? -1.0 : 1.0, sy = py < cy ? -1.0 : 1.0;
    const double qx = std::abs(px - cx) - (hw - r), qy = std::abs(py - cy) - (hh - r);
    const double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
    const double outside = std::hypot(ox, oy);
    if (nx && ny) {
      if (outside > 1e-9) {
        *nx = sx * ox / outside;
        *ny = sy * oy / outside;
      } else if (qx > qy) {
        *nx = sx;
        *ny = 0;
      } else {
        *nx = 0;
        *ny = sy;
      }
    }
    return outside + std::min(std::max(qx, qy), 0.0) - r;
  }
};

struct FrameFinish {
  RGB metal;          // the variant's colour
  RGB glass;          // the front border
  double specular;    // strength of the highlights
};

inline double square(double v) { return v * v; }

// Brightness multiplier and specular amount across the rail, u = 0 at the outer edge, 1 where the glass begins.
inline void railProfile(Rail rail, double u, double* shade, double* spec) {
  switch (rail) {
    case Rail::Rounded:
      *shade = 0.58 + 0.50 * std::pow(std::sin(kPi * std::min(u * 1.1, 1.0)), 0.8);
      *spec = 0.55 * std::exp(-square((u - 0.30) / 0.08)) + 0.25 * std::exp(-square((u - 0.86) / 0.045));
      break;
    case Rail::Flat:
      *shade = 0.90 + 0.06 * u;
      *spec = 0.55 * std::exp(-square((u - 0.07) / 0.045)) + 0.50 * std::exp(-square((u - 0.90) / 0.04)) +
              0.10 * std::exp(-square((u - 0.45) / 0.25));
      break;
    case Rail::Matte:
      *shade = 0.86 + 0.16 * std::pow(std::sin(kPi * std::min(u * 1.05, 1.0)), 0.6);
      *spec = 0.0;
      break;
  }
}

inline void drawButtons(Canvas& canvas, const FrameGeometry& g, const FrameFinish& f) {
  cairo_t* cr = canvas.cr();
  const double d = g.buttonDepth;
  for (const auto& b : g.buttons) {
    const double y0 = b.top * g.height, y1 = b.bottom * g.height;
    const double depth = b.glass ? d * 0.55 : d;
    const double outer = b.left ? d - depth : g.width - d + depth;
    const double inner = b.left ? d + 14 : g.width - d - 14;
    const double x = std::min(outer, inner), w = std::abs(inner - outer);
    Pattern p(cairo_pattern_create_linear(outer, 0, inner, 0));
    const RGB base = b.glass ? hex(0x2A2B30) : f.metal;
    const RGB light = mix(base, RGB{1, 1, 1}, b.glass ? 0.25 : 0.35 * f.specular + 0.1);
    cairo_pattern_add_color_stop_rgb(p.get(), 0.0, base.r * 0.55, base.g * 0.55, base.b * 0.55);
    cairo_pattern_add_color_stop_rgb(p.get(), 0.18, light.r, light.g, light.b);
    cairo_pattern_add_color_stop_rgb(p.get(), 0.45, base.r * 0.95, base.g * 0.95, base.b * 0.95);
    cairo_pattern_add_color_stop_rgb(p.get(), 1.0, base.r * 0.8, base.g * 0.8, base.b * 0.8);
    cairo_set_source(cr, p.get());
    roundedRect(cr, x, y0, w, y1 - y0, std::min(depth * 1.4, (y1 - y0) / 2));
    cairo_fill(cr);
    // A faint shade along the key's ends where it meets the body.
    cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
    cairo_set_line_width(cr, 1.5);
    roundedRect(cr, x + 0.75, y0 + 0.75, w - 1.5, y1 - y0 - 1.5, std::min(depth * 1.4, (y1 - y0) / 2));
    cairo_stroke(cr);
  }
}

// The body (rail and glass), shaded per pixel and laid over whatever is already on the canvas (the keys).
inline void drawBody(Canvas& canvas, const FrameGeometry& g, const FrameFinish& f) {
  const double mx = g.screenX - g.buttonDepth, my = g.screenY;
  const double outerRadius = g.screenRadius + (mx + my) / 2;
  const RoundedBox body{g.width / 2.0, g.height / 2.0, g.width / 2.0 - g.buttonDepth, g.height / 2.0 - 0.5,
                        outerRadius};
  const double lx = -0.45, ly = -0.89;  // towards the light
  const RGB white{1, 1, 1};
  const RGB specColor = mix(white, f.metal, 0.3);
  const RGB antenna = mix(scale(f.metal, 0.72), RGB{0.45, 0.45, 0.46}, 0.35);
  const double W = g.width, H = g.height;
  const double metalLuminance = 0.2126 * f.metal.r + 0.7152 * f.metal.g + 0.0722 * f.metal.b;
  const double lightMetalDim = g.rail == Rail::Matte ? 1.0 : 1.0 - 0.1 * smoothstep(0.6, 0.9, metalLuminance);
  const double inset = g.openingInset;
  const RoundedBox opening{g.screenX + g.screenW / 2, g.screenY + g.screenH / 2, g.screenW / 2 - inset,
                           g.screenH / 2 - inset, g.screenRadius - inset};

  std::uint8_t* data = canvas.beginPixels();
  const int stride = canvas.stride();
  for (int y = 0; y < g.height; ++y) {
    std::uint8_t* p = data + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < g.width; ++x, p += 4) {
      const double px = x + 0.5, py = y + 0.5;
      if (opening.distance(px, py) < -2) continue;  // cut away afterwards
      double nx = 0, ny = 0;
      const double d = body.distance(px, py, &nx, &ny);
      if (d > 1.0) continue;
      const double cover = clamp01(0.5 - d);
      const double depth = -d;

      // Rail.
      double shade = 1, spec = 0;
      railProfile(g.rail, clamp01(depth / g.metalWidth), &shade, &spec);
      const double facing = nx * lx + ny * ly;
      shade *= 1 + (g.rail == Rail::Matte ? 0.07 : 0.22) * facing;
      spec *= 0.45 + 0.55 * clamp01(facing + 0.35);
      shade *= 1.035 - 0.07 * (py / H);
      shade *= 1 + 0.014 * (random01(x, y, 11) - 0.5) + 0.02 * (valueNoise(px / 2.5, py / 90, 5) - 0.5);
      if (depth < 1.5) shade *= 0.6 + 0.4 * clamp01(depth / 1.5);  // the outline catches no light
      RGB color = scale(f.metal, shade * lightMetalDim);
      color.r += spec * f.specular * specColor.r;
      color.g += spec * f.specular * specColor.g;
      color.b += spec * f.specular * specColor.b;
      for (double line : g.antennaLines) {
        const double t = clamp01(3.5 - std::abs(py - line * H));
        if (t > 0) color = mix(color, scale(antenna, 0.95 + 0.1 * facing), t);
      }

      // Front glass inside the rail, with a dark gasket where it meets the metal and a faint diagonal sheen.
      const double glassDepth = depth - g.metalWidth;
      const double glassCover = clamp01(glassDepth + 0.5);
      if (glassCover > 0) {
        RGB glass = f.glass;
        const double gasket = g.rail == Rail::Matte ? 0.0 : 1 - smoothstep(0.5, 4.0, glassDepth);
        glass = mix(glass, scale(f.glass, 0.35), gasket);
        const double band = std::exp(-square(((px / W) - (py / H) * 0.42 - 0.16) / 0.09));
        glass = mix(glass, white, (g.rail == Rail::Matte ? 0.02 : 0.035) * band);
        color = mix(color, glass, glassCover);
      }

      for (int c = 0; c < 3; ++c) {
        // Highlights roll off instead of clipping, so light metals keep their form.
        double v = c == 0 ? color.b : (c == 1 ? color.g : color.r);
        if (v > 0.8) v = 0.8 + 0.2 * (1 - std::exp(-(v - 0.8) / 0.2));
        p[c] = static_cast<std::uint8_t>(std::lround(clamp01(v) * 255 * cover + p[c] * (1 - cover)));
      }
      p[3] = static_cast<std::uint8_t>(std::lround(255 * cover + p[3] * (1 - cover)));
    }
  }
  canvas.endPixels();
}

inline void cutScreenOpening(Canvas& canvas, const FrameGeometry& g) {
  cairo_t* cr = canvas.cr();
  const double i = g.openingInset;
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  roundedRect(cr, g.screenX + i, g.screenY + i, g.screenW - 2 * i, g.screenH - 2 * i, g.screenRadius - i);
  cairo_fill(cr);
  cairo_restore(cr);
}

inline void drawFrame(Canvas& canvas, const FrameGeometry& g, const FrameFinish& f) {
  drawButtons(canvas, g, f);
  drawBody(canvas, g, f);
  cutScreenOpening(canvas, g);
}

// ---- sensor overlays ----

// A lens: dark ring, deep blue-black glass, a violet coating sheen and one small glint.
inline void drawLens(cairo_t* cr, double x, double y, double r) {
  setColor(cr, hex(0x17181C));
  cairo_arc(cr, x, y, r, 0, 2 * kPi);
  cairo_fill(cr);
  Pattern glass(cairo_pattern_create_radial(x - r * 0.2, y - r * 0.2, 0, x, y, r * 0.72));
  cairo_pattern_add_color_stop_rgb(glass.get(), 0, 0.10, 0.11, 0.20);
  cairo_pattern_add_color_stop_rgb(glass.get(), 0.6, 0.04, 0.05, 0.09);
  cairo_pattern_add_color_stop_rgb(glass.get(), 1, 0.02, 0.02, 0.03);
  cairo_set_source(cr, glass.get());
  cairo_arc(cr, x, y, r * 0.72, 0, 2 * kPi);
  cairo_fill(cr);
  softBlob(cr, x + r * 0.18, y + r * 0.22, r * 0.45, hex(0x4A3A8C), 0.35);
  softBlob(cr, x - r * 0.28, y - r * 0.3, r * 0.16, RGB{1, 1, 1}, 0.55);
}

inline void drawDynamicIsland(Canvas& canvas) {
  cairo_t* cr = canvas.cr();
  const double w = canvas.width(), h = canvas.height();
  setColor(cr, hex(0x030304));
  roundedRect(cr, 0, 0, w, h, h / 2);
  cairo_fill(cr);
  drawLens(cr, w - h / 2, h / 2, h * 0.2);
  // The sensor window on the left reads only as a slightly different black.
  softBlob(cr, h / 2 + 6, h / 2, h * 0.16, hex(0x14141A), 0.8);
}

// The notch: flush with the top edge, curving out into the bezel at both shoulders, rounded at the bottom.
inline void drawNotch(Canvas& canvas, const RGB& glass) {
  cairo_t* cr = canvas.cr();
  const double w = canvas.width(), h = canvas.height();
  const double ear = 22, bottomRadius = 64;
  cairo_new_path(cr);
  cairo_move_to(cr, 0, 0);
  cairo_line_to(cr, w, 0);
  cairo_curve_to(cr, w - ear * 0.45, 0, w - ear, ear * 0.45, w - ear, ear);
  cairo_line_to(cr, w - ear, h - bottomRadius);
  cairo_arc(cr, w - ear - bottomRadius, h - bottomRadius, bottomRadius, 0, kPi / 2);
  cairo_line_to(cr, ear + bottomRadius, h);
  cairo_arc(cr, ear + bottomRadius, h - bottomRadius, bottomRadius, kPi / 2, kPi);
  cairo_line_to(cr, ear, ear);
  cairo_curve_to(cr, ear, ear * 0.45, ear * 0.45, 0, 0, 0);
  cairo_close_path(cr);
  setColor(cr, glass);
  cairo_fill(cr);
  // Earpiece slot in the bezel part and the front camera beside it.
  Pattern slot(cairo_pattern_create_linear(0, 18, 0, 34));
  cairo_pattern_add_color_stop_rgb(slot.get(), 0, 0.02, 0.02, 0.02);
  cairo_pattern_add_color_stop_rgb(slot.get(), 1, 0.16, 0.16, 0.17);
  cairo_set_source(cr, slot.get());
  roundedRect(cr, w / 2 - 85, 20, 170, 14, 7);
  cairo_fill(cr);
  drawLens(cr, w / 2 + 190, 104, 22);
  softBlob(cr, w / 2 - 170, 104, 16, hex(0x15151B), 0.8);
}

}  // namespace artwork
