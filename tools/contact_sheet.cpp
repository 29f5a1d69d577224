// Lays every asset of an "Assets" folder out on one PNG so a person can look at the artwork: frames and sensor
// overlays on a checkerboard (which shows their transparency), with a sample screen behind the frames, then the
// wallpapers as tiles, each labelled with its asset name. Assets are read through the directory provider, as the
// server reads them.
//
//   contact_sheet [assets folder] [output.png]
//   defaults: the "Assets" folder of the resource bundle, and ./contact-sheet.png
#include "TarnwickCore/model/asset_providing.h"
#include "platform/image/cairo_canvas.h"
#include "platform/image/image_io.h"
#include "tarnwick_mcp/server/resource_bundle.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tarnwick::Image;

using Surface = tarnwick::image::SurfacePtr;
using Context = tarnwick::image::ContextPtr;

// Keeps the decoded pixels beside the name, because the sheet's height depends on how many entries
// each group has, so nothing is drawn until every asset has loaded.
struct Entry {
  std::string name;
  Image image;
};

// Natural order, so "iri10" follows "iri9".
bool naturalLess(const std::string& a, const std::string& b) {
  // Each string has its own index, since digit runs of equal value can differ in length: "a07" and
  // "a7" match up to their ends, and neither sorts before the other.
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      const auto na = std::stoull(a.substr(i, ei - i)), nb = std::stoull(b.substr(j, ej - j));
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // One string has run out here, so the one with less left over sorts first: "iri" comes before
  // "iri9". Equal strings give false, as std::sort requires.
  return a.size() - i < b.size() - j;
}

void label(cairo_t* cr, double x, double y, const std::string& text) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 14);
  cairo_set_source_rgb(cr, 0.2, 0.2, 0.22);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, text.c_str());
}

// The clip trims the 12-unit squares that overhang the right and bottom edges: a width of 230
// takes 20 columns, the last running from 228 to 240. Save and restore keep that clip from
// affecting later drawing.
void checkerboard(cairo_t* cr, double x, double y, double w, double h) {
  cairo_save(cr);
  cairo_rectangle(cr, x, y, w, h);
  cairo_clip(cr);
  for (int j = 0; j * 12 < h; ++j)
    for (int i = 0; i * 12 < w; ++i) {
      const double v = (i + j) % 2 ? 0.86 : 0.94;
      cairo_set_source_rgb(cr, v, v, v);
      cairo_rectangle(cr, x + i * 12, y + j * 12, 12, 12);
      cairo_fill(cr);
    }
  cairo_restore(cr);
}

// Draws the image scaled to fit the box, returns the drawn rect's scale.
void drawFitted(cairo_t* cr, Image& image, double x, double y, double w, double h, bool sampleScreen) {
  // The smaller ratio keeps the whole image inside the box without distortion, and the leftover
  // space is split evenly on both sides. A 1000 × 2000 image in a 218 × 418 box gets min(0.218,
  // 0.209) = 0.209.
  const double s = std::min(w / image.width(), h / image.height());
  const double dx = x + (w - image.width() * s) / 2, dy = y + (h - image.height() * s) / 2;
  if (sampleScreen) {  // a soft sample screen behind the frame, as an app's content would sit
    cairo_pattern_t* p = cairo_pattern_create_linear(0, dy, 0, dy + image.height() * s);
    cairo_pattern_add_color_stop_rgb(p, 0, 0.36, 0.52, 0.95);
    cairo_pattern_add_color_stop_rgb(p, 1, 0.75, 0.45, 0.85);
    cairo_set_source(cr, p);
    // These w and h shadow the parameters: from here to the end of the block they are the scaled
    // image's size, not the box's. At a drawn width of 200 the corner radius is 26 and the side
    // inset 8.
    const double w = image.width() * s, h = image.height() * s, r = w * 0.13;
    const double x0 = dx + w * 0.04, y0 = dy + h * 0.02, x1 = dx + w * 0.96, y1 = dy + h * 0.98;
    // Starts a fresh path, so the first arc is not joined by a line to an earlier current point.
    // The four arcs then run clockwise from the top right, and cairo adds the straight edges
    // between them.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x1 - r, y0 + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x1 - r, y1 - r, r, 0, M_PI / 2);
    cairo_arc(cr, x0 + r, y1 - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x0 + r, y0 + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
  }
  Surface surface = tarnwick::image::surfaceFor(image);
  cairo_save(cr);
  // Translating before scaling keeps dx and dy in sheet pixels. The source is set after both,
  // because cairo fixes a pattern to the transform in force at that moment.
  cairo_translate(cr, dx, dy);
  cairo_scale(cr, s, s);
  cairo_set_source_surface(cr, surface.get(), 0, 0);
  // The filter belongs to the current source pattern, so it has to be set after the source and
  // before the paint.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder =
      argc > 1 ? fs::path(argv[1]) : tarnwick::moduleResourceBundle().resourcePath() / "Assets";
  const fs::path output = argc > 2 ? fs::path(argv[2]) : fs::path("contact-sheet.png");

  std::vector<std::string> names;
  // With the error code, a folder that can't be opened yields an empty loop instead of an
  // exception, and the check below reports it.
  std::error_code ec;
  for (const auto& file : fs::directory_iterator(folder, ec)) {
    const auto ext = file.path().extension();
    if (ext == ".png" || ext == ".jpg" || ext == ".jpeg") names.push_back(file.path().stem().string());
  }
  if (ec || names.empty()) {
    std::fprintf(stderr, "contact_sheet: no assets in %s\n", folder.c_str());
    return 1;
  }
  std::sort(names.begin(), names.end(), naturalLess);

  const tarnwick::DirectoryAssetProvider provider(folder);
  std::vector<Entry> artwork, wallpapers;
  for (const auto& name : names) {
    auto image = provider.image(name);
    if (!image) {
      std::fprintf(stderr, "contact_sheet: %s does not decode\n", name.c_str());
      return 1;
    }
    // The file type alone decides the group: a name with a JPEG file is a wallpaper, anything else
    // is artwork.
    const bool isWallpaper = fs::exists(folder / (name + ".jpg")) || fs::exists(folder / (name + ".jpeg"));
    (isWallpaper ? wallpapers : artwork).push_back({name, std::move(*image)});
  }

  const int columns = 8, artTile = 230, artHeight = 430, wallTile = 230, gap = 16, labelSpace = 26;
  const int artLabelSpace = 44;
  // Rounds up, so 17 images take (17 + 7) / 8 = 3 rows, while an empty group takes 0 rows and no
  // height.
  const int artRows = (static_cast<int>(artwork.size()) + columns - 1) / columns;
  const int wallRows = (static_cast<int>(wallpapers.size()) + columns - 1) / columns;
  const int width = gap + columns * (artTile + gap);
  const int height = gap + artRows * (artHeight + artLabelSpace + gap) + wallRows * (wallTile + labelSpace + gap);

  Surface sheet(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  Context cr(cairo_create(sheet.get()));
  cairo_set_source_rgb(cr.get(), 1, 1, 1);
  cairo_paint(cr.get());

  int y = gap;
  for (std::size_t i = 0; i < artwork.size(); ++i) {
    const int col = static_cast<int>(i % columns);
    const int row = static_cast<int>(i / columns);
    const double x = gap + col * (artTile + gap), top = y + row * (artHeight + artLabelSpace + gap);
    checkerboard(cr.get(), x, top, artTile, artHeight);
    // Only images more than 1000 pixels high get the sample screen; shorter artwork shows the bare
    // checkerboard.
    const bool isFrame = artwork[i].image.height() > 1000;
    drawFitted(cr.get(), artwork[i].image, x + 6, top + 6, artTile - 12, artHeight - 12, isFrame);
    label(cr.get(), x, top + artHeight + 18, artwork[i].name);
    label(cr.get(), x, top + artHeight + 36,
          std::to_string(artwork[i].image.width()) + " \u00D7 " + std::to_string(artwork[i].image.height()));
  }
  // Moves the origin below the artwork rows; with no artwork the wallpapers start at the top gap.
  y += artRows * (artHeight + artLabelSpace + gap);
  for (std::size_t i = 0; i < wallpapers.size(); ++i) {
    const int col = static_cast<int>(i % columns);
    const int row = static_cast<int>(i / columns);
    const double x = gap + col * (wallTile + gap), top = y + row * (wallTile + labelSpace + gap);
    drawFitted(cr.get(), wallpapers[i].image, x, top, wallTile, wallTile, false);
    label(cr.get(), x, top + wallTile + 18, wallpapers[i].name);
  }

  // Pending drawing must reach the surface's memory before its bytes are read directly.
  cairo_surface_flush(sheet.get());
  Image out(width, height);
  const auto* data = cairo_image_surface_get_data(sheet.get());
  // Cairo may pad its rows, so the copy steps by stride in the source but takes only width * 4
  // bytes per row.
  const int stride = cairo_image_surface_get_stride(sheet.get());
  for (int row = 0; row < height; ++row)
    std::copy_n(data + static_cast<std::size_t>(row) * stride, static_cast<std::size_t>(width) * 4, out.row(row));
  try {
    tarnwick::writePNG(out, output);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "contact_sheet: %s\n", e.what());
    return 1;
  }
  std::printf("%s\n", fs::absolute(output).c_str());
  return 0;
}
