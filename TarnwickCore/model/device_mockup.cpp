/*
 * Builds the catalogue of device frames and answers questions about them: colour choice, sensor
 * placement, recognition from text, and the JSON form. Each catalogue entry is a function-local
 * static, so an entry that depends on another, as the Pro Max does on the Pro, can call it without
 * regard to start-up order. Many rules branch on the id constants, so what a mockup supports
 * follows from its id together with its variants. Reading JSON tries the presets by id first and
 * uses the stored fields only for other ids.
 */
#include "TarnwickCore/model/device_mockup.h"

#include "platform/geometry/geometry_json.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

namespace tarnwick {
namespace {

using json::Json;

// These ids are written to JSON and also compared by the rules below; after a change, mockups
// stored under the old id would miss their preset and be read from their own fields.
constexpr std::string_view kIPhone17ProID = "iphone_17_pro";
constexpr std::string_view kIPhone17ProMaxID = "iphone_17_pro_max";
constexpr std::string_view kIPhone17eID = "iphone_17e";
constexpr std::string_view kIPhone16eID = "iphone_16e";
constexpr std::string_view kIPhoneAirID = "iphone_air";

// The double nearest 440 / 402: the Pro Max frame is the Pro frame scaled by the ratio of their screen widths.
constexpr double kProMaxScale = 1.0945273631840795;

CodableColor rgb(double red, double green, double blue) { return {red, green, blue, 1}; }

// Serves the Pro and, by copying, the Pro Max. The ids "white" and "orange" are looked up by
// preferredLightColorVariant and customHueBaseColorID.
const std::vector<BezelColorVariant>& proVariants() {
  static const std::vector<BezelColorVariant> variants{
      {"black", "Titanium Black", "iphone_17_pro_black", rgb(0.22, 0.21, 0.21)},
      {"silver", "Silver", "iphone_17_pro_silver", rgb(0.85, 0.85, 0.87)},
      {"white", "Titanium White", "iphone_17_pro_white", rgb(0.92, 0.91, 0.9)},
      {"blue", "Deep Blue", "iphone_17_pro_blue", rgb(0.2, 0.3, 0.5)},
      {"orange", "Cosmic Orange", "iphone_17_pro_orange", rgb(0.95, 0.55, 0.35)},
  };
  return variants;
}

const std::vector<BezelColorVariant>& notchVariants() {
  static const std::vector<BezelColorVariant> variants{
      {"black", "Black", "iphone_16e_black", rgb(0.1, 0.1, 0.11)},
      {"white", "White", "iphone_16e_white", rgb(0.9, 0.9, 0.88)},
  };
  return variants;
}

const std::vector<BezelColorVariant>& airVariants() {
  static const std::vector<BezelColorVariant> variants{
      {"black", "Black", "iphone_air_black", rgb(0.12, 0.12, 0.13)},
      {"gold", "Light Gold", "iphone_air_gold", rgb(0.86, 0.81, 0.72)},
      {"sky_blue", "Sky Blue", "iphone_air_sky_blue", rgb(0.68, 0.79, 0.89)},
      {"white", "White", "iphone_air_white", rgb(0.91, 0.91, 0.89)},
  };
  return variants;
}

// Fields are filled by position, so the order must follow the struct. The sensor size, its offset
// and the 1648 x 3566 screen recur as literals in sensorOverlayRect and have to change together.
// The notch starts 52 pixels above the screen opening and ends 196 - 52 = 144 pixels below its
// top.
DeviceMockup notchMockup(std::string_view id, std::string_view name) {
  return {std::string(id),        std::string(name),       "iPhone",       "iphone_16e_black", "iphone_16e_notch",
          {770, 196},             {439, -52},              {1857, 3760},   {105, 94, 1648, 3566},
          202,                    notchVariants()};
}

bool hasVariant(const DeviceMockup& mockup, std::string_view id) {
  for (const auto& variant : mockup.colorVariants) {
    if (variant.id == id) return true;
  }
  return false;
}

// The integral part of a pixel count, when it is finite and fits a 64-bit integer.
std::optional<std::int64_t> integralPart(double value) {
  // Casting a value outside the integer's range is undefined, so NaN, infinities and magnitudes
  // beyond 9.2e18, just under 2^63, are turned away first. 1206.9 gives 1206.
  if (!std::isfinite(value)) return std::nullopt;
  const double truncated = std::trunc(value);
  if (truncated < -9.2e18 || truncated > 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(truncated);
}

// Portrait screenshot sizes with a Dynamic Island, and its top inset in source pixels.
const std::map<std::pair<std::int64_t, std::int64_t>, double>& islandInsets() {
  static const std::map<std::pair<std::int64_t, std::int64_t>, double> insets{
      {{1206, 2622}, 42}, {{1320, 2868}, 42}, {{1260, 2736}, 60}, {{1179, 2556}, 34}, {{1290, 2796}, 34},
  };
  return insets;
}

// Pairs a catalogue function with the texts that name its mockup. Holding the function, not the
// mockup, means that building the table builds no catalogue entry. Patterns must be lower case,
// because matching compares them with lowercased text.
struct DetectionRow {
  const DeviceMockup& (*mockup)();
  std::vector<std::string_view> patterns;
};

// Tried in order; the Pro Max row comes before the Pro row because its patterns contain the Pro's. "iphone18,N" are
// the hardware model identifiers (iPhone18,1 is the 17 Pro, iPhone18,2 the 17 Pro Max).
const std::vector<DetectionRow>& detectionRows() {
  static const std::vector<DetectionRow> rows{
      {&DeviceMockup::iPhone17ProMax,
       {"iphone 17 pro max", "iphone_17_pro_max", "iphone-17-pro-max", "iphone17promax", "iphone18,2",
        "simdevicetype.iphone-17-pro-max"}},
      {&DeviceMockup::iPhone17e, {"iphone 17e", "iphone_17e", "iphone-17e", "iphone17e", "simdevicetype.iphone-17e"}},
      {&DeviceMockup::iPhone16e, {"iphone 16e", "iphone_16e", "iphone-16e", "iphone16e", "simdevicetype.iphone-16e"}},
      {&DeviceMockup::iPhoneAir, {"iphone air", "iphone_air", "iphone-air", "simdevicetype.iphone-air"}},
      {&DeviceMockup::iPhone17Pro,
       {"iphone 17 pro", "iphone_17_pro", "iphone-17-pro", "iphone17pro", "iphone18,1", "simdevicetype.iphone-17-pro"}},
  };
  return rows;
}

std::string asciiLowercased(std::string_view text) {
  // Only A to Z change, whatever the locale; the bytes of multi-byte UTF-8 characters pass through
  // untouched.
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

DeviceMockup DeviceMockup::withColor(std::string_view colorID) const {
  // Only the artwork name changes. The id and variants stay, so the copy can be recoloured again
  // and follows the same id rules. On the Pro, "blue" gives "iphone_17_pro_blue".
  DeviceMockup copy = *this;
  for (const auto& variant : colorVariants) {
    if (variant.id == colorID) {
      copy.frameImageName = variant.frameImageName;
      break;
    }
  }
  return copy;
}

std::optional<BezelColorVariant> DeviceMockup::preferredLightColorVariant() const {
  if (colorVariants.empty()) return std::nullopt;
  // The outer loop runs over the ids, so "white" beats "silver" even where silver is listed first,
  // as in the Pro's variants.
  for (std::string_view id : {"white", "silver"}) {
    for (const auto& variant : colorVariants) {
      if (variant.id == id) return variant;
    }
  }
  return colorVariants.front();
}

std::optional<std::string> DeviceMockup::resolvedBezelColorID(const std::optional<std::string>& requested) const {
  // An id this mockup lacks is treated like no request: "gold" on the Pro resolves to "white".
  if (requested && hasVariant(*this, *requested)) return requested;
  if (auto light = preferredLightColorVariant()) return light->id;
  return std::nullopt;
}

std::optional<std::string> DeviceMockup::customHueBaseColorID() const {
  if (id == kIPhone17ProID || id == kIPhone17ProMaxID) {
    if (hasVariant(*this, "orange")) return "orange";
    return std::nullopt;
  }
  if (id == kIPhoneAirID && hasVariant(*this, "sky_blue")) return "sky_blue";
  return std::nullopt;
}

// Every id but the Air's gets the orange hue, even where customHueBaseColorID returns none, so the
// number alone does not show that a tint applies.
double DeviceMockup::customHueBaseHue() const { return id == kIPhoneAirID ? skyBlueBezelBaseHue : orangeBezelBaseHue; }

bool DeviceMockup::supportsClayBezel() const { return id == kIPhone17ProID || id == kIPhone17ProMaxID; }

bool DeviceMockup::needsBlackScreenUnderlay() const { return id == kIPhoneAirID; }

std::optional<CGRect> DeviceMockup::sensorOverlayRect(CGSize sourcePixelSize) const {
  if (id == kIPhone16eID || id == kIPhone17eID) {
    // The notch artwork was measured on a 1170 x 2532 screenshot in a 1648 x 3566 screen.
    if (integralPart(sourcePixelSize.width) != 1170 || integralPart(sourcePixelSize.height) != 2532) {
      return std::nullopt;
    }
    // On the catalogue's notch frames both factors are 1, and the rect is (439, -52, 770, 196).
    const double sx = screenRect.size.width / 1648;
    const double sy = screenRect.size.height / 3566;
    return CGRect{439 * sx, -52 * sy, 770 * sx, 196 * sy};
  }
  return islandOverlayRect(sourcePixelSize, screenRect);
}

const DeviceMockup& DeviceMockup::iPhone17Pro() {
  // The screen is centred in the frame (76 + 1608 + 76 = 1760), and the sensor is centred across
  // the screen (554 + 500 + 554 = 1608).
  static const DeviceMockup mockup{std::string(kIPhone17ProID),
                                   "iPhone 17 Pro",
                                   "iPhone",
                                   "iphone_17_pro_silver",
                                   "dynamic_island",
                                   {500, 144},
                                   {554, 52},
                                   {1760, 3624},
                                   {76, 64, 1608, 3496},
                                   248,
                                   proVariants()};
  return mockup;
}

const DeviceMockup& DeviceMockup::iPhone17ProMax() {
  static const DeviceMockup mockup = [] {
    // Starting from a copy keeps the Pro's category, artwork names and variants; every length is
    // then scaled by the same factor. The screen width 1608 becomes about 1760 and the corner
    // radius 248 about 271.4. A length added to the struct needs its own scaling here.
    const DeviceMockup& pro = iPhone17Pro();
    const double k = kProMaxScale;
    DeviceMockup max = pro;
    max.id = std::string(kIPhone17ProMaxID);
    max.name = "iPhone 17 Pro Max";
    max.dynamicIslandSize = {pro.dynamicIslandSize.width * k, pro.dynamicIslandSize.height * k};
    max.dynamicIslandOffset = {pro.dynamicIslandOffset.x * k, pro.dynamicIslandOffset.y * k};
    max.frameSize = {pro.frameSize.width * k, pro.frameSize.height * k};
    max.screenRect = {pro.screenRect.origin.x * k, pro.screenRect.origin.y * k, pro.screenRect.size.width * k,
                      pro.screenRect.size.height * k};
    max.screenCornerRadius = pro.screenCornerRadius * k;
    return max;
  }();
  return mockup;
}

const DeviceMockup& DeviceMockup::iPhone17e() {
  static const DeviceMockup mockup = notchMockup(kIPhone17eID, "iPhone 17e");
  return mockup;
}

const DeviceMockup& DeviceMockup::iPhone16e() {
  static const DeviceMockup mockup = notchMockup(kIPhone16eID, "iPhone 16e");
  return mockup;
}

const DeviceMockup& DeviceMockup::iPhoneAir() {
  // Has no sensor artwork name, and its sensor size and offset are zero. sensorOverlayRect does
  // not look at these fields and can still return a rect for a known screenshot size.
  static const DeviceMockup mockup{std::string(kIPhoneAirID),
                                   "iPhone Air",
                                   "iPhone",
                                   "iphone_air_black",
                                   std::nullopt,
                                   {0, 0},
                                   {0, 0},
                                   {2157, 4472},
                                   {82, 71, 1995, 4330},
                                   300,
                                   airVariants()};
  return mockup;
}

const DeviceMockup& DeviceMockup::iPhoneClayWhite() {
  // Shares frame size, screen rect and corner radius with the Pro. Without variants its colour
  // lookups return nothing, and being outside presets it is read back from JSON field by field.
  static const DeviceMockup mockup{"iphone_clay_white",
                                   "iPhone Clay White",
                                   "iPhone",
                                   "iphone_clay_white",
                                   std::nullopt,
                                   {0, 0},
                                   {0, 0},
                                   {1760, 3624},
                                   {76, 64, 1608, 3496},
                                   248,
                                   {}};
  return mockup;
}

const std::vector<DeviceMockup>& DeviceMockup::presets() {
  static const std::vector<DeviceMockup> list{iPhone17Pro(), iPhone17ProMax(), iPhone17e(), iPhone16e(),
                                              iPhoneAir()};
  return list;
}

const std::vector<BezelHuePreset>& DeviceMockup::bezelHuePresets() {
  static const std::vector<BezelHuePreset> list{
      {"gold", "Gold", 30, 0.38, 0, rgb(0.76, 0.69, 0.57)},
      {"titanium", "Titanium", 25, 0.08, 0, rgb(0.65, 0.63, 0.62)},
  };
  return list;
}

std::optional<CGRect> DeviceMockup::islandOverlayRect(CGSize sourcePixelSize, const CGRect& screenRect) {
  const double w = sourcePixelSize.width;
  const double h = sourcePixelSize.height;
  // Written as a negation so that NaN, for which these comparisons are false, is rejected along
  // with landscape and square sizes.
  if (!(w > 0 && h > 0 && h > w)) return std::nullopt;
  const auto keyWidth = integralPart(w);
  const auto keyHeight = integralPart(h);
  if (!keyWidth || !keyHeight) return std::nullopt;
  const auto found = islandInsets().find({*keyWidth, *keyHeight});
  if (found == islandInsets().end()) return std::nullopt;
  const double inset = found->second;

  constexpr double kIslandWidth = 376;
  constexpr double kIslandHeight = 110;
  const double sw = screenRect.size.width;
  const double sh = screenRect.size.height;
  // Fill: the larger ratio wins (height on a tie) and the overflow is split evenly.
  const double s = (sw / w <= sh / h) ? sh / h : sw / w;
  // Centres the island across the source, scales it, then adds half the difference between the
  // screen and the scaled screenshot. A 1260 x 2736 source in the Air's 1995 x 4330 screen has s =
  // 1995 / 1260 = 1.5833; the scaled height is 4332, the shift -1, and y = 60 * 1.5833 - 1 = 94.
  return CGRect{((w - kIslandWidth) * 0.5) * s + (sw - w * s) * 0.5, inset * s + (sh - h * s) * 0.5,
                kIslandWidth * s, kIslandHeight * s};
}

std::optional<DeviceMockup> DeviceMockup::matching(std::string_view text) {
  const std::string lowered = asciiLowercased(text);
  // Row order decides, not position in the text: a text naming both "iPhone 17 Pro" and "iPhone
  // Air" gives the Air. A pattern may sit anywhere, so "iphone_17_pro_blue" finds the Pro. Empty
  // text finds none.
  for (const auto& row : detectionRows()) {
    for (std::string_view pattern : row.patterns) {
      if (lowered.find(pattern) != std::string::npos) return row.mockup();
    }
  }
  return std::nullopt;
}

DeviceMockup DeviceMockup::detectDevice(std::string_view text) {
  if (auto found = matching(text)) return *std::move(found);
  return iPhone17Pro();
}

DeviceMockup DeviceMockup::fromJSON(const Json& value) {
  json::requireObject(value, "a device mockup");
  const std::string id = json::requiredString(value, "id");
  // A hit returns before the other fields are looked at, so malformed ones do not throw, and the
  // catalogue's frameImageName is used whatever was stored.
  for (const auto& preset : presets()) {
    if (preset.id == id) return preset;
  }
  DeviceMockup mockup;
  mockup.id = id;
  mockup.name = json::requiredString(value, "name");
  mockup.category = json::requiredString(value, "category");
  mockup.frameImageName = json::requiredString(value, "frameImageName");
  // The three sensor members may be absent and then keep their defaults; the other fields read
  // here are required and throw.
  if (const Json* island = json::optionalMember(value, "dynamicIslandImageName")) {
    mockup.dynamicIslandImageName = json::stringValue(*island, "dynamicIslandImageName");
  }
  if (const Json* size = json::optionalMember(value, "dynamicIslandSize")) {
    mockup.dynamicIslandSize = sizeFromJSON(*size, "dynamicIslandSize");
  }
  if (const Json* offset = json::optionalMember(value, "dynamicIslandOffset")) {
    mockup.dynamicIslandOffset = pointFromJSON(*offset, "dynamicIslandOffset");
  }
  mockup.frameSize = sizeFromJSON(json::requiredMember(value, "frameSize"), "frameSize");
  mockup.screenRect = rectFromJSON(json::requiredMember(value, "screenRect"), "screenRect");
  mockup.screenCornerRadius = json::requiredNumber(value, "screenCornerRadius");
  return mockup;
}

Json toJSON(const DeviceMockup& mockup) {
  Json out{
      {"id", mockup.id},
      {"name", mockup.name},
      {"category", mockup.category},
      {"frameImageName", mockup.frameImageName},
      {"dynamicIslandSize", toJSON(mockup.dynamicIslandSize)},
      {"dynamicIslandOffset", toJSON(mockup.dynamicIslandOffset)},
      {"frameSize", toJSON(mockup.frameSize)},
      {"screenRect", toJSON(mockup.screenRect)},
      {"screenCornerRadius", mockup.screenCornerRadius},
  };
  if (mockup.dynamicIslandImageName) out["dynamicIslandImageName"] = *mockup.dynamicIslandImageName;
  return out;
}

}  // namespace tarnwick
