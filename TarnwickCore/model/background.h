#pragma once
// What lies behind the device: custom two-colour gradients, background pictures (the built-in wallpaper table or a
// user's image file) and the chosen background selection, with their JSON forms.
//
// The wallpaper table and CustomGradient::defaultGradient() are made once per process, safely under concurrent first
// use, and never change; the default gradient's id is random per process.
#include "TarnwickCore/model/asset_providing.h"
#include "TarnwickCore/model/codable_color.h"
#include "TarnwickCore/model/style_enums.h"
#include "platform/util/uuid.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnwick {

// A two-colour linear gradient. JSON: {"id", "startColor", "endColor", "angle"}, all required.
struct CustomGradient {
  UUID id;
  CodableColor start;
  CodableColor end;
  double angle = 0;  // degrees

  // "667EEA" to "764BA2" at 135 degrees.
  static const CustomGradient& defaultGradient();

  static CustomGradient fromJSON(const Json& value);

  // The id is not compared: gradients with the same colours and angle are equal.
  friend bool operator==(const CustomGradient& a, const CustomGradient& b) {
    return a.start == b.start && a.end == b.end && a.angle == b.angle;
  }
};

Json toJSON(const CustomGradient& gradient);

// A background picture: a built-in wallpaper (no file path) or a user's image file.
struct ImageBackgroundPreset {
  std::string id;  // always equal to imageName
  std::string name;
  std::string imageName;
  std::optional<std::string> filePath;

  ImageBackgroundPreset(std::string name, std::string imageName, std::optional<std::string> filePath = std::nullopt)
      : id(imageName), name(std::move(name)), imageName(std::move(imageName)), filePath(std::move(filePath)) {}

  bool isCustom() const { return filePath.has_value(); }

  // loadCGImage(assets:): the user's file when filePath is set (relative to the current folder; the provider is
  // not asked), else the provider's image for imageName; nothing when missing or undecodable.
  std::optional<Image> loadImage(const AssetProviding& assets) const;

  // The 57 built-in wallpapers in their fixed order.
  static const std::vector<ImageBackgroundPreset>& presets();
  // preset(for:): the first built-in wallpaper whose imageName equals the text exactly.
  static std::optional<ImageBackgroundPreset> preset(std::string_view imageName);

  // A known imageName gives the built-in wallpaper whatever else the object says; otherwise name and filePath are
  // read leniently (a missing or non-string name falls back to the imageName). Throws json::DecodingError when
  // imageName is missing or not a string.
  static ImageBackgroundPreset fromJSON(const Json& value);

  friend bool operator==(const ImageBackgroundPreset&, const ImageBackgroundPreset&) = default;
};

Json toJSON(const ImageBackgroundPreset& preset);

// The chosen background. JSON: {"type": "wallpaper"|"gradient"|"color"|"transparent"|"image", plus the payload
// member "preset", "gradient" or "color"}.
struct BackgroundSelection {
  struct Wallpaper {
    ImageBackgroundPreset preset;
  };
  struct Gradient {
    CustomGradient gradient;
  };
  struct Color {
    CodableColor color;
  };
  struct Transparent {};
  struct Image {
    ImageBackgroundPreset preset;
  };

  std::variant<Wallpaper, Gradient, Color, Transparent, Image> value;

  static BackgroundSelection wallpaper(ImageBackgroundPreset preset) { return {Wallpaper{std::move(preset)}}; }
  static BackgroundSelection gradient(CustomGradient gradient) { return {Gradient{std::move(gradient)}}; }
  static BackgroundSelection color(CodableColor color) { return {Color{color}}; }
  static BackgroundSelection transparent() { return {Transparent{}}; }
  static BackgroundSelection image(ImageBackgroundPreset preset) { return {Image{std::move(preset)}}; }

  // The picture of a wallpaper or image selection, the gradient, or the colour; nullptr for other cases.
  const ImageBackgroundPreset* preset() const;
  const CustomGradient* customGradient() const;
  const CodableColor* flatColor() const;
  bool isTransparent() const { return std::holds_alternative<Transparent>(value); }

  // An image selection counts as the wallpaper mode.
  BackgroundMode backgroundMode() const;
  // "wallpaper-<id>", "gradient", "color", "transparent" or "image-<id>".
  std::string stableID() const;

  // Throws json::DecodingError (dataCorrupted for an unknown type, keyNotFound for a missing payload).
  static BackgroundSelection fromJSON(const Json& value);

  // Gradients and colours compare by value; any two picture selections (wallpaper or image) compare by their
  // preset's id alone; two transparent selections are equal; every other pair differs.
  friend bool operator==(const BackgroundSelection& a, const BackgroundSelection& b);
};

Json toJSON(const BackgroundSelection& selection);

}  // namespace tarnwick
