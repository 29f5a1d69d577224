/*
 * Turns backgrounds into and out of JSON, looks up the built-in pictures and answers questions
 * about the chosen background. Reading a selection goes by its type string to the picture,
 * gradient or colour reader, and an exception from any of them is not caught here, so no half-read
 * selection comes back. preset(), customGradient() and flatColor() give nullptr unless the variant
 * holds their case, and the mode, the equality and the JSON writer lean on that. Pixels are loaded
 * only in loadImage(), afresh for a user's file.
 */
#include "TarnwickCore/model/background.h"

#include "platform/image/image_io.h"

namespace tarnwick {

// ---- CustomGradient ----

const CustomGradient& CustomGradient::defaultGradient() {
  static const CustomGradient gradient{UUID::random(), CodableColor::fromHex("667EEA"), CodableColor::fromHex("764BA2"),
                                       135};
  return gradient;
}

CustomGradient CustomGradient::fromJSON(const Json& value) {
  json::requireObject(value, "a gradient");
  CustomGradient gradient;
  gradient.id = json::requiredUUID(value, "id");
  gradient.angle = json::requiredNumber(value, "angle");
  gradient.start = CodableColor::fromJSON(json::requiredMember(value, "startColor"));
  gradient.end = CodableColor::fromJSON(json::requiredMember(value, "endColor"));
  return gradient;
}

// The id is written although equality ignores it, because fromJSON() requires it.
Json toJSON(const CustomGradient& gradient) {
  return Json{{"id", json::uuidJSON(gradient.id)},
              {"startColor", toJSON(gradient.start)},
              {"endColor", toJSON(gradient.end)},
              {"angle", gradient.angle}};
}

// ---- ImageBackgroundPreset ----

const std::vector<ImageBackgroundPreset>& ImageBackgroundPreset::presets() {
  // Rows whose display name is the id in capitals are listed by id alone.
  static const std::vector<ImageBackgroundPreset> table = [] {
    const std::pair<const char*, const char*> rows[] = {
        {"d2", "D2"},
        {"d3", "D3"},
        {"d4", "D4"},
        {"d5", "D5"},
        {"d6", "D6"},
        {"d7", "D7"},
        {"d8", "D8"},
        {"l1", "L1"},
        {"l2", "L2"},
        {"l3", "L3"},
        {"l4", "L4"},
        {"l5", "L5"},
        {"l6", "L6"},
        {"b1", "B1 Ethereal Pink Blossom"},
        {"b2", "B2 Glowing Flower Silhouettes"},
        {"b3", "B3 Moonlit Petals"},
        {"b4", "B4"},
        {"b5", "B5"},
        {"b6", "B6"},
        {"b7", "B7"},
        {"b8", "B8"},
        {"iri1", "IRI 1"},
        {"iri2", "IRI 2"},
        {"iri3", "IRI 3"},
        {"iri4", "IRI 4"},
        {"iri5", "IRI 5"},
        {"iri6", "IRI 6"},
        {"iri7", "IRI 7"},
        {"iri8", "IRI 8"},
        {"iri9", "IRI 9"},
        {"iri10", "IRI 10"},
        {"floral1", "Floral 1"},
        {"floral2", "Floral 2"},
        {"floral3", "Floral 3"},
        {"floral4", "Floral 4"},
        {"j1", "J1 Misty Pond"},
        {"j2", "J2 Bamboo Grove"},
        {"j3", "J3 Cherry Blossoms"},
        {"j4", "J4 Mountain River with Rabbit"},
        {"j5", "J5 Lotus Pond"},
        {"j6", "J6 Crescent Moon Lake"},
        {"j7", "J7 Rabbit by Lake"},
        {"j8", "J8 Rabbit on Misty Hill"},
        {"j9", "J9 Winter Pond"},
        {"t2", "T2"},
        {"desert1", "Desert"},
        {"cloud5", "Cloud 5"},
        {"bluecloud1", "Blue Cloud 1"},
        {"sunset1", "Sunset"},
        {"aurora1", "Aurora"},
        {"mist1", "Mist"},
        {"ocean1", "Ocean"},
        {"g", "G"},
        {"g1", "G-1"},
        {"g2", "G-2"},
        {"g3", "G-3"},
        {"g5", "G-5"},
    };
    std::vector<ImageBackgroundPreset> result;
    result.reserve(std::size(rows));
    // A row has the id first while the constructor takes the display name first, so {"j1", "J1
    // Misty Pond"} becomes the name "J1 Misty Pond" with "j1" as both id and imageName.
    for (const auto& [id, name] : rows) result.emplace_back(name, id);
    return result;
  }();
  return table;
}

std::optional<ImageBackgroundPreset> ImageBackgroundPreset::preset(std::string_view imageName) {
  for (const auto& p : presets()) {
    // The match is case-sensitive: "d2" is found, "D2" is not. The caller gets a copy, so changing
    // it leaves the shared table alone.
    if (p.imageName == imageName) return p;
  }
  return std::nullopt;
}

ImageBackgroundPreset ImageBackgroundPreset::fromJSON(const Json& value) {
  json::requireObject(value, "a background picture");
  std::string imageName = json::requiredString(value, "imageName");
  // This comes before the optional members are read, so {"imageName": "g1", "name": "Mine"} yields
  // the preset named "G-1" with no file path.
  if (auto builtIn = preset(imageName)) return *builtIn;
  const Json* name = json::optionalMember(value, "name");
  const Json* filePath = json::optionalMember(value, "filePath");
  std::string displayName = name && name->is_string() ? name->get<std::string>() : imageName;
  std::optional<std::string> path;
  // A filePath that is not a string is ignored, which leaves a preset that isCustom() denies and
  // that loadImage() takes from the provider.
  if (filePath && filePath->is_string()) path = filePath->get<std::string>();
  return ImageBackgroundPreset(std::move(displayName), std::move(imageName), std::move(path));
}

std::optional<Image> ImageBackgroundPreset::loadImage(const AssetProviding& assets) const {
  if (filePath) return readImageFile(std::filesystem::path(*filePath));
  return assets.image(imageName);
}

Json toJSON(const ImageBackgroundPreset& preset) {
  Json j{{"id", preset.id}, {"name", preset.name}, {"imageName", preset.imageName}};
  // Leaving the key out for a picture without a file keeps isCustom() false after reading back.
  // The id written above is not read again; the constructor derives it from imageName.
  if (preset.filePath) j["filePath"] = *preset.filePath;
  return j;
}

// ---- BackgroundSelection ----

const ImageBackgroundPreset* BackgroundSelection::preset() const {
  // The pointer leads into this selection's own variant, so it holds only until value is assigned
  // another case or the selection is destroyed.
  if (auto* w = std::get_if<Wallpaper>(&value)) return &w->preset;
  // Inside this struct, Image means the nested selection case and not the class that holds pixels.
  if (auto* i = std::get_if<Image>(&value)) return &i->preset;
  return nullptr;
}

const CustomGradient* BackgroundSelection::customGradient() const {
  auto* g = std::get_if<Gradient>(&value);
  return g ? &g->gradient : nullptr;
}

const CodableColor* BackgroundSelection::flatColor() const {
  auto* c = std::get_if<Color>(&value);
  return c ? &c->color : nullptr;
}

BackgroundMode BackgroundSelection::backgroundMode() const {
  if (customGradient()) return BackgroundMode::gradient;
  if (flatColor()) return BackgroundMode::color;
  if (isTransparent()) return BackgroundMode::transparent;
  // Wallpaper and image selections both end up here. A case newly added to the variant would too,
  // until it gets its own test above.
  return BackgroundMode::wallpaper;
}

// Gradient and colour ids carry no payload, so two different gradients share "gradient" and a
// change of colours cannot be seen from the id.
std::string BackgroundSelection::stableID() const {
  if (auto* w = std::get_if<Wallpaper>(&value)) return "wallpaper-" + w->preset.id;
  if (auto* i = std::get_if<Image>(&value)) return "image-" + i->preset.id;
  if (customGradient()) return "gradient";
  if (flatColor()) return "color";
  return "transparent";
}

BackgroundSelection BackgroundSelection::fromJSON(const Json& value) {
  json::requireObject(value, "a background selection");
  const std::string type = json::requiredString(value, "type");
  if (type == "wallpaper") return wallpaper(ImageBackgroundPreset::fromJSON(json::requiredMember(value, "preset")));
  if (type == "image") return image(ImageBackgroundPreset::fromJSON(json::requiredMember(value, "preset")));
  if (type == "gradient") return gradient(CustomGradient::fromJSON(json::requiredMember(value, "gradient")));
  if (type == "color") return color(CodableColor::fromJSON(json::requiredMember(value, "color")));
  if (type == "transparent") return transparent();
  // The comparison is exact, so "Wallpaper" with a capital also ends here. The type is quoted in
  // the message to show what was read.
  throw json::DecodingError(json::DecodingError::Kind::dataCorrupted,
                            "Unknown background selection type \"" + type + "\".");
}

Json toJSON(const BackgroundSelection& selection) {
  // Tests the variant itself because preset() answers for wallpapers and images alike, and the
  // type must be written so that fromJSON() restores the same case.
  if (auto* w = std::get_if<BackgroundSelection::Wallpaper>(&selection.value)) {
    return Json{{"type", "wallpaper"}, {"preset", toJSON(w->preset)}};
  }
  if (auto* i = std::get_if<BackgroundSelection::Image>(&selection.value)) {
    return Json{{"type", "image"}, {"preset", toJSON(i->preset)}};
  }
  if (auto* g = selection.customGradient()) return Json{{"type", "gradient"}, {"gradient", toJSON(*g)}};
  if (auto* c = selection.flatColor()) return Json{{"type", "color"}, {"color", toJSON(*c)}};
  return Json{{"type", "transparent"}};
}

bool operator==(const BackgroundSelection& a, const BackgroundSelection& b) {
  // Wallpaper "g1" equals an image selection with id "g1", although their stableID() values
  // differ. Names and file paths are not looked at; the == of ImageBackgroundPreset does compare
  // them.
  if (a.preset() && b.preset()) return a.preset()->id == b.preset()->id;
  if (a.customGradient() && b.customGradient()) return *a.customGradient() == *b.customGradient();
  if (a.flatColor() && b.flatColor()) return *a.flatColor() == *b.flatColor();
  // Mixed pairs, such as a gradient and a colour, fail each test above and give false here, since
  // at least one side is not transparent.
  return a.isTransparent() && b.isTransparent();
}

}  // namespace tarnwick
