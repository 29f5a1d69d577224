#pragma once
// Device artwork drawn in code for tests and benchmarks, so they never depend on the generated bundle.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "TarnwickCore/model/asset_providing.h"
#include "TarnwickCore/model/device_mockup.h"
#include "platform/image/cairo_canvas.h"

namespace tarnwick::fixtures {

// The mockup's frame: a rounded body in `color` with its screen window cut out (transparent), drawn at `scale`
// of the mockup's own size (the renderer stretches artwork to the frame rect anyway).
Image drawnDeviceFrame(const DeviceMockup& device, double scale, const image::Rgba& color);

// Artwork handed out by name, a fresh copy per request, as a directory provider would.
class NamedArtwork : public AssetProviding {
 public:
  void add(std::string name, Image image) { images_[std::move(name)] = std::move(image); }
  std::optional<Image> image(std::string_view name) const override;

 private:
  std::map<std::string, Image, std::less<>> images_;
};

}  // namespace tarnwick::fixtures
