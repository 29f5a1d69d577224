/*
 * Paints a device body as a filled rounded rectangle and punches its screen out to transparency,
 * and answers lookups by name with a clone of the stored image.
 */
#include "drawn_artwork.h"

#include <cmath>

namespace tarnwick::fixtures {

Image drawnDeviceFrame(const DeviceMockup& device, double scale, const image::Rgba& color) {
  const CGSize size{device.frameSize.width * scale, device.frameSize.height * scale};
  Image frame(static_cast<int>(std::lround(size.width)), static_cast<int>(std::lround(size.height)));
  {
    image::Canvas canvas(frame);  // flushes into the frame when it goes
    canvas.fillRoundedRect({0, 0, size.width, size.height}, 320 * scale, color);
    const CGRect& s = device.screenRect;
    canvas.addRoundedRect({s.origin.x * scale, s.origin.y * scale, s.size.width * scale, s.size.height * scale},
                          device.screenCornerRadius * scale);
    // CLEAR zeroes colour and alpha inside the path; under the default operator, filling with a
    // transparent colour would leave the body as it was.
    cairo_set_operator(canvas.cairo(), CAIRO_OPERATOR_CLEAR);
    cairo_fill(canvas.cairo());
  }
  return frame;
}

std::optional<Image> NamedArtwork::image(std::string_view name) const {
  const auto it = images_.find(name);
  if (it == images_.end()) return std::nullopt;
  return it->second.clone();
}

}  // namespace tarnwick::fixtures
