#include "TarnwickCore/render/zoom_blur_composer.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(ZoomBlurComposer, APartlyTransparentDeviceOverAnOpaqueBackgroundStaysOpaque) {
  // A sharp image of every alpha (premultiplied grey), blurred from the middle outwards over an opaque background.
  const int w = 96, h = 64;
  Image sharp(w, h), target(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto a = static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
      std::uint8_t* s = sharp.pixel(x, y);
      s[0] = s[1] = s[2] = static_cast<std::uint8_t>(a / 3), s[3] = a;
      std::uint8_t* t = target.pixel(x, y);
      t[0] = 200, t[1] = 120, t[2] = 40, t[3] = 255;
    }
  ZoomBlurComposer composer;
  composer.composeOver(target, sharp, 6, 6, {{w / 2.0, h / 2.0}, 10, 30, 1, 1});
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(target.pixel(x, y)[3], 255) << x << ", " << y;
}

}  // namespace
}  // namespace tarnwick
