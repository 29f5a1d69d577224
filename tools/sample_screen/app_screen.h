/*
 * Draws a fixed picture straight into an image's pixels. drawAppScreen wraps a new image in a
 * LayoutCanvas, whose constructor sets the scale and paints the background, then hands one Painter
 * to the section functions from top to bottom. They all draw through the same cairo context, so
 * colour, font, line width and line cap carry over from one call to the next. The canvas has to be
 * destroyed before the image is used, because that is when the pixels are flushed.
 */
#pragma once
// A synthetic but believable iPhone app screen ("Today" of a meal and activity tracker: status bar, large title,
// activity rings, a list of meals, a weekly chart and a tab bar), drawn with cairo at any pixel size; the layout
// is made in points for a 402 x 874 point screen and scaled to the pixels asked for. Used by the demo and the
// styling benchmark as their source screenshot. Header-only so developer commands and benchmarks share it.
#include "platform/image/image.h"

#include <cairo.h>

#include <cmath>
#include <memory>
#include <string>

namespace tarnwick::sample_screen {

namespace detail {

// Lets unique_ptr drop the cairo reference, so surfaces and contexts are released even when
// drawing throws.
struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// cairo over an image, scaled so that the 402 x 874 point layout fills it, with the background painted. The
// pixels are flushed into the image when it goes.
struct LayoutCanvas {
  // Declared before the context because members are initialised in this order and the context is
  // created from the surface.
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface;
  std::unique_ptr<cairo_t, ContextDeleter> context;

  // The surface uses the image's own memory, so the image must outlive this object and keep its
  // buffer in place. Defined further down, once Painter and the background colour are declared.
  explicit LayoutCanvas(Image& image);
  ~LayoutCanvas() {
    // The context goes first so that nothing can still draw when the surface is flushed. The
    // surface itself is released after this body, by its unique_ptr.
    context.reset();
    cairo_surface_flush(surface.get());
  }
  LayoutCanvas(const LayoutCanvas&) = delete;
  LayoutCanvas& operator=(const LayoutCanvas&) = delete;
  cairo_t* cr() const { return context.get(); }
};

// Components run from 0 to 1, as cairo expects them, not from 0 to 255.
struct RGB {
  double r, g, b;
};

// Takes 0xRRGGBB and splits it by shifts: 0xFF9F0A gives 255, 159 and 10, which become 1.0, about
// 0.62 and about 0.04.
constexpr RGB hex(unsigned v) { return {((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0}; }

// Drawing helpers over a borrowed context, which must outlive the Painter. Coordinates and sizes
// are in layout points.
class Painter {
 public:
  explicit Painter(cairo_t* cr) : cr_(cr) {}

  void color(RGB c, double alpha = 1) { cairo_set_source_rgba(cr_, c.r, c.g, c.b, alpha); }

  // Builds the path without painting it, so the caller can fill it or, as for the battery outline,
  // stroke it. cairo joins each arc to the one before with a straight line, which forms the sides.
  // The new sub-path keeps a line from being drawn from an earlier current point. The radius
  // should be at most half the shorter side, or the corners overlap.
  void roundedRect(double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr_);
    cairo_arc(cr_, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr_, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr_, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr_, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr_);
  }

  void fillRoundedRect(double x, double y, double w, double h, double r, RGB c, double alpha = 1) {
    roundedRect(x, y, w, h, r);
    color(c, alpha);
    cairo_fill(cr_);
  }

  void fillCircle(double cx, double cy, double r, RGB c, double alpha = 1) {
    cairo_new_sub_path(cr_);
    cairo_arc(cr_, cx, cy, r, 0, 2 * M_PI);
    color(c, alpha);
    cairo_fill(cr_);
  }

  // Sets the width but not the line cap, so it relies on ring putting the flat cap back.
  void line(double x0, double y0, double x1, double y1, double width, RGB c, double alpha = 1) {
    cairo_move_to(cr_, x0, y0);
    cairo_line_to(cr_, x1, y1);
    cairo_set_line_width(cr_, width);
    color(c, alpha);
    cairo_stroke(cr_);
  }

  // Draws a faint full circle as the track and the progress arc over it. Progress is a fraction
  // from 0 to 1, and r is the middle of the stroke, so the ring reaches width / 2 to either side.
  void ring(double cx, double cy, double r, double width, double progress, RGB c) {
    cairo_set_line_width(cr_, width);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
    cairo_new_sub_path(cr_);
    cairo_arc(cr_, cx, cy, r, 0, 2 * M_PI);
    color(c, 0.22);
    cairo_stroke(cr_);
    cairo_new_sub_path(cr_);
    // Angle 0 points right and angles grow clockwise because y runs down, so -π/2 starts the arc
    // at the top. Progress 0.84 sweeps about 302 degrees.
    cairo_arc(cr_, cx, cy, r, -M_PI / 2, -M_PI / 2 + 2 * M_PI * progress);
    color(c);
    cairo_stroke(cr_);
    // Put back because the cap is context state: separators drawn later would otherwise get round
    // ends that stick out by half their width.
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
  }

  // Says which part of the text sits at x: its start, its end or its middle.
  enum class Align { left, right, center };

  // Returns the advance of the text.
  double text(const std::string& s, double x, double y, double size, bool bold, RGB c, Align align = Align::left,
              double alpha = 1) {
    cairo_select_font_face(cr_, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr_, size);
    cairo_text_extents_t extents;
    cairo_text_extents(cr_, s.c_str(), &extents);
    // Alignment uses the advance, not the inked width, so it matches how far cairo moves the pen.
    // Right-aligned text with an advance of 60 at x = 382 starts at 322.
    double left = x;
    if (align == Align::right) left = x - extents.x_advance;
    if (align == Align::center) left = x - extents.x_advance / 2;
    cairo_move_to(cr_, left, y);
    color(c, alpha);
    cairo_show_text(cr_, s.c_str());
    return extents.x_advance;
  }

  // For shapes the helpers don't cover, such as the Wi-Fi arcs and the tab bar's rectangle.
  cairo_t* cr() const { return cr_; }

 private:
  cairo_t* cr_;
};

constexpr RGB kBackground = hex(0xF2F2F7);
constexpr RGB kCard = hex(0xFFFFFF);
constexpr RGB kLabel = hex(0x111114);
constexpr RGB kSecondary = hex(0x8A8A8E);
constexpr RGB kSeparator = hex(0xDADADE);
constexpr RGB kBlue = hex(0x0A84FF);
constexpr RGB kRed = hex(0xFF375F);
constexpr RGB kGreen = hex(0x30C158);
constexpr RGB kOrange = hex(0xFF9F0A);
constexpr RGB kPurple = hex(0xAF52DE);
constexpr RGB kTeal = hex(0x30B0C7);

inline void statusBar(Painter& p) {
  p.text("9:41", 50, 36, 16.5, true, kLabel, Painter::Align::center);
  // Cellular bars, Wi-Fi fan, battery.
  for (int i = 0; i < 4; ++i) p.fillRoundedRect(292 + i * 5.5, 31 - 3 - i * 2.2, 3.6, 3 + i * 2.2, 1, kLabel);
  cairo_t* cr = p.cr();
  // Three arcs around one centre with radii 3, 6.6 and 10.2, each a quarter circle from -135 to
  // -45 degrees, so the fan opens upwards.
  for (int i = 0; i < 3; ++i) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, 329, 34, 3 + i * 3.6, -M_PI * 0.75, -M_PI * 0.25);
    cairo_set_line_width(cr, 2.1);
    p.color(kLabel);
    cairo_stroke(cr);
  }
  p.roundedRect(344, 23.5, 25, 12.5, 3.8);
  cairo_set_line_width(cr, 1);
  p.color(kLabel, 0.4);
  cairo_stroke(cr);
  // Inset by 2 points on all sides of the 25 by 12.5 outline, which gives 21 by 8.5.
  p.fillRoundedRect(346, 25.5, 21, 8.5, 2.4, kLabel);
  p.fillRoundedRect(370.5, 27.5, 1.8, 4.5, 0.9, kLabel, 0.4);
}

inline void header(Painter& p) {
  p.text("TUESDAY, MARCH 3", 20, 86, 13, true, kSecondary);
  p.text("Today", 20, 124, 34, true, kLabel);
  p.fillCircle(362, 110, 19, kTeal);
  p.text("JA", 362, 116, 15, true, kCard, Painter::Align::center);
}

inline void activityCard(Painter& p) {
  p.fillRoundedRect(16, 146, 370, 188, 22, kCard);
  // Radii fall by 18 with strokes of 15, which leaves 3 points between rings. The fractions are
  // typed in by hand to go with the figures below (420/500 is 0.84, 19/30 about 0.63), so change
  // both together.
  p.ring(100, 240, 66, 15, 0.84, kRed);
  p.ring(100, 240, 48, 15, 0.62, kGreen);
  p.ring(100, 240, 30, 15, 0.91, kBlue);
  const struct {
    const char* title;
    const char* value;
    const char* unit;
    RGB color;
  } rows[] = {{"Move", "420/500", "CAL", kRed}, {"Exercise", "19/30", "MIN", kGreen}, {"Stand", "11/12", "HRS", kBlue}};
  for (int i = 0; i < 3; ++i) {
    const double y = 196 + i * 48;
    p.text(rows[i].title, 196, y, 14, false, kLabel);
    // The value's width depends on the font, so its advance is used to put the unit 5 points after
    // it instead of at a fixed x.
    const double advance = p.text(rows[i].value, 196, y + 22, 20, true, rows[i].color);
    p.text(rows[i].unit, 196 + advance + 5, y + 22, 13, true, rows[i].color);
  }
}

inline void mealsList(Painter& p) {
  p.text("Meals", 20, 376, 22, true, kLabel);
  p.text("See All", 382, 376, 16, false, kBlue, Painter::Align::right);
  const double top = 390, rowHeight = 66;
  const struct {
    const char* title;
    const char* detail;
    const char* calories;
    RGB color;
  } meals[] = {{"Breakfast", "Greek yogurt, berries, granola", "320 kcal", kOrange},
               {"Lunch", "Salmon poke bowl", "610 kcal", kTeal},
               {"Snack", "Apple, almond butter", "190 kcal", kGreen},
               {"Dinner", "Add a meal", "", kPurple}};
  // Sized for four rows: 390 + 4 * 66 = 654, which ends above the next section's title at 690.
  // Another meal needs the loop bound, this height and everything below it changed.
  p.fillRoundedRect(16, top, 370, rowHeight * 4, 18, kCard);
  for (int i = 0; i < 4; ++i) {
    const double y = top + i * rowHeight;
    p.fillRoundedRect(30, y + 13, 40, 40, 10, meals[i].color);
    p.fillCircle(50, y + 33, 9, kCard, 0.9);
    p.text(meals[i].title, 84, y + 30, 17, true, kLabel);
    // A row whose calories text is empty is shown as one still to be filled in: its detail line is
    // blue and a plus sign takes the place of the figure.
    p.text(meals[i].detail, 84, y + 50, 13.5, false, meals[i].calories[0] ? kSecondary : kBlue);
    if (meals[i].calories[0]) p.text(meals[i].calories, 366, y + 38, 15, false, kSecondary, Painter::Align::right);
    else p.text("+", 366, y + 41, 24, false, kBlue, Painter::Align::right);
    // Starts at the text's left edge and runs to the card's right edge. The last row gets none,
    // since the card ends there.
    if (i < 3) p.line(84, y + rowHeight, 386, y + rowHeight, 0.5, kSeparator);
  }
}

inline void weekChart(Painter& p) {
  p.text("This Week", 20, 690, 22, true, kLabel);
  p.fillRoundedRect(16, 704, 370, 78, 18, kCard);
  const double values[] = {0.62, 0.8, 0.55, 0.92, 0.7, 0.38, 0.84};
  const char* days[] = {"M", "T", "W", "T", "F", "S", "S"};
  for (int i = 0; i < 7; ++i) {
    // Bars stand on y = 754 and a value of 1 would be 38 points tall, so the tallest here, 0.92,
    // is about 35 and stays inside the card, whose top is at 704.
    const double x = 40 + i * 50, h = 38 * values[i];
    p.fillRoundedRect(x, 754 - h, 22, h, 5, i == 3 ? kGreen : kGreen, i == 3 ? 1 : 0.45);
    p.text(days[i], x + 11, 772, 11, true, kSecondary, Painter::Align::center);
  }
}

inline void tabBar(Painter& p) {
  cairo_t* cr = p.cr();
  // 792 + 82 = 874, the bottom of the layout. The fill is slightly translucent, so it has to be
  // drawn after whatever should show through it.
  cairo_rectangle(cr, 0, 792, 402, 82);
  p.color(hex(0xF9F9F9), 0.97);
  cairo_fill(cr);
  p.line(0, 792, 402, 792, 0.5, kSeparator);
  const char* labels[] = {"Today", "Meals", "Trends", "Profile"};
  for (int i = 0; i < 4; ++i) {
    const double cx = 50 + i * 100.7;
    const RGB c = i == 0 ? kBlue : kSecondary;
    switch (i) {
      // The smaller disc has the bar's own colour, which makes the icon look like a ring. If the
      // bar's colour changes, this one has to follow.
      case 0: p.fillCircle(cx, 812, 10, c); p.fillCircle(cx, 812, 5, hex(0xF9F9F9)); break;
      case 1: p.fillRoundedRect(cx - 10, 802, 20, 20, 5, c); break;
      case 2:
        // Three bars of height 8, 14 and 20, all ending at y = 822 because each top is found by
        // subtracting the height from that base.
        for (int b = 0; b < 3; ++b) p.fillRoundedRect(cx - 10 + b * 7.5, 822 - (8 + b * 6), 5, 8 + b * 6, 1.5, c);
        break;
      default: p.fillCircle(cx, 807, 5.5, c); p.fillRoundedRect(cx - 10, 814, 20, 9, 4.5, c); break;
    }
    p.text(labels[i], cx, 838, 10.5, i == 0, c, Painter::Align::center);
  }
  // Centred: 134 points on the left, 134 wide and 134 on the right make 402.
  p.fillRoundedRect(134, 861, 134, 5, 2.5, kLabel);
}

inline LayoutCanvas::LayoutCanvas(Image& image)
    : surface(cairo_image_surface_create_for_data(image.data(), CAIRO_FORMAT_ARGB32, image.width(), image.height(),
                                                  image.stride())),
      context(cairo_create(surface.get())) {
  // At 1206 by 2622 both factors are exactly 3. Another aspect ratio gives two different factors,
  // so the layout still fills the image but circles and text are stretched.
  cairo_scale(cr(), image.width() / 402.0, image.height() / 874.0);
  Painter p(cr());
  // In points, after the scale, so it covers the whole image at any size and no earlier pixel
  // values show through.
  cairo_rectangle(cr(), 0, 0, 402, 874);
  p.color(kBackground);
  cairo_fill(cr());
}

}  // namespace detail

// The screen at `width` x `height` pixels (the aspect of an iPhone screen looks best: 1206 x 2622).
inline Image drawAppScreen(int width = 1206, int height = 2622) {
  Image image(width, height);
  {
    // The inner block destroys the canvas, and so flushes the pixels, before the image is
    // returned. Without it the image could be handed over while cairo still had drawing pending.
    const detail::LayoutCanvas canvas(image);
    detail::Painter p(canvas.cr());
    detail::statusBar(p);
    detail::header(p);
    detail::activityCard(p);
    detail::mealsList(p);
    detail::weekChart(p);
    detail::tabBar(p);
  }
  return image;
}

}  // namespace tarnwick::sample_screen
