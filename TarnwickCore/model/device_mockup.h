#pragma once
// Device frames: the fixed catalogue of six mockups (five iPhones and a clay-white frame), their bezel colour
// variants and hue presets, and the pure rules for colour resolution, custom-hue bases, clay and underlay, where the
// sensor artwork (Dynamic Island or notch) lies over a screenshot, and which mockup a free text names.
//
// Lengths are pixels of the frame artwork. The sensor offset and the overlay rects are measured from the top-left
// corner of `screenRect`, y downward. Artwork names are resolved by the renderer through the asset providers.
// Catalogue values are built once on first use (thread-safe) and handed out as copies or const references.
#include "TarnwickCore/model/codable_color.h"
#include "platform/geometry/geometry.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct BezelColorVariant {
  std::string id;  // the colour id that presets and tools name
  std::string name;
  std::string frameImageName;
  CodableColor previewColor;

  bool operator==(const BezelColorVariant&) const = default;
};

struct BezelHuePreset {
  std::string id;
  std::string name;
  double hue = 0;         // target bezel hue, degrees
  double saturation = 1;  // factor on the artwork's saturation
  double brightness = 0;  // offset on the artwork's brightness
  CodableColor previewColor;

  bool operator==(const BezelHuePreset&) const = default;
};

struct DeviceMockup {
  std::string id;  // how a stored mockup is recognised when read back
  std::string name;
  std::string category;
  std::string frameImageName;  // the frame artwork currently chosen; withColor changes it
  std::optional<std::string> dynamicIslandImageName;
  CGSize dynamicIslandSize;
  CGPoint dynamicIslandOffset;  // from the top-left of screenRect; a negative y reaches into the bezel
  CGSize frameSize;
  CGRect screenRect;
  double screenCornerRadius = 0;
  std::vector<BezelColorVariant> colorVariants;  // order matters: first id wins, first entry is the last fallback

  bool operator==(const DeviceMockup&) const = default;

  double screenAspectRatio() const { return screenRect.size.width / screenRect.size.height; }

  // A copy framed in the first variant with that id; an unknown id gives an unchanged copy.
  DeviceMockup withColor(std::string_view colorID) const;
  // "white", else "silver", else the first variant; none without variants.
  std::optional<BezelColorVariant> preferredLightColorVariant() const;
  // The requested id when a variant has it, else the light colour's id (none without variants).
  std::optional<std::string> resolvedBezelColorID(const std::optional<std::string>& requested) const;
  // The variant whose artwork is re-tinted for a custom hue, and that artwork's hue in degrees.
  std::optional<std::string> customHueBaseColorID() const;
  double customHueBaseHue() const;
  bool supportsClayBezel() const;         // the clay-white frame may replace this one
  bool needsBlackScreenUnderlay() const;  // a black underlay goes behind the screen opening
  // Where the sensor artwork goes over a screenshot of this pixel size; none when it has no place.
  std::optional<CGRect> sensorOverlayRect(CGSize sourcePixelSize) const;

  // Catalogue.
  static const DeviceMockup& iPhone17Pro();
  static const DeviceMockup& iPhone17ProMax();
  static const DeviceMockup& iPhone17e();
  static const DeviceMockup& iPhone16e();
  static const DeviceMockup& iPhoneAir();
  static const DeviceMockup& iPhoneClayWhite();
  // iPhone 17 Pro, 17 Pro Max, 17e, 16e, Air (not the clay-white frame).
  static const std::vector<DeviceMockup>& presets();
  static const std::vector<BezelHuePreset>& bezelHuePresets();

  static constexpr std::string_view customHueBaseImage = "iphone_17_pro_orange";
  static constexpr double orangeBezelBaseHue = 17;
  static constexpr double skyBlueBezelBaseHue = 205;

  // The Dynamic Island over a portrait screenshot of a known size, fitted to fill `screenRect` and measured from
  // its top-left corner; none for other sizes.
  static std::optional<CGRect> islandOverlayRect(CGSize sourcePixelSize, const CGRect& screenRect);
  // The catalogue mockup a model name, file name, simulator name or device-type identifier names (any letter case).
  static std::optional<DeviceMockup> matching(std::string_view text);
  // matching(text), else the iPhone 17 Pro. Never fails.
  static DeviceMockup detectDevice(std::string_view text);

  // A stored id of `presets` reads back as that catalogue mockup, ignoring every other key; any other mockup
  // reads from its fields with no colour variants. Throws json::DecodingError naming a missing or mistyped key.
  static DeviceMockup fromJSON(const json::Json& value);
};

// The ten keys (never "colorVariants"; "dynamicIslandImageName" only when present); geometry as arrays.
json::Json toJSON(const DeviceMockup& mockup);

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::BezelColorVariant> {
  std::size_t operator()(const tarnwick::BezelColorVariant& variant) const noexcept {
    return std::hash<std::string>{}(variant.id);
  }
};
