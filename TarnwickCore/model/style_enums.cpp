/*
 * Converts the style enumerations to and from their raw text and gives the numbers behind an
 * aspect ratio. A constant table pairs the cases of an enumeration with their text, and both
 * directions scan that same table, so a spelling is changed in one place. The rawValue overloads
 * look up by case, the fromRawValue specializations by text, and toJSON wraps what rawValue
 * returns. The ratio function doesn't read the tables, so a new aspect ratio also needs a case
 * there.
 */
#include "TarnwickCore/model/style_enums.h"

#include <utility>

namespace tarnwick {
namespace {

// N has to equal the number of rows. Too small doesn't compile; too large leaves zero-initialized
// pairs at the end, whose empty text would make lookupCase accept "" as the case with value 0.
template <class E, std::size_t N>
using RawTable = std::array<std::pair<E, std::string_view>, N>;

constexpr RawTable<AspectRatioPreset, 7> kAspectRatios{{
    {AspectRatioPreset::sixteenNine, "16:9"},
    {AspectRatioPreset::square, "1:1"},
    {AspectRatioPreset::fourThree, "4:3"},
    {AspectRatioPreset::nineSixteen, "9:16"},
    {AspectRatioPreset::appStoreIPhone, "App Store"},
    {AspectRatioPreset::tall, "3:4"},
    {AspectRatioPreset::portrait, "4:5"},
}};

constexpr RawTable<ContentAlignment, 9> kAlignments{{
    {ContentAlignment::topLeading, "topLeading"},
    {ContentAlignment::top, "top"},
    {ContentAlignment::topTrailing, "topTrailing"},
    {ContentAlignment::leading, "leading"},
    {ContentAlignment::center, "center"},
    {ContentAlignment::trailing, "trailing"},
    {ContentAlignment::bottomLeading, "bottomLeading"},
    {ContentAlignment::bottom, "bottom"},
    {ContentAlignment::bottomTrailing, "bottomTrailing"},
}};

constexpr RawTable<BackgroundMode, 4> kBackgroundModes{{
    {BackgroundMode::wallpaper, "Wallpaper"},
    {BackgroundMode::gradient, "Gradient"},
    {BackgroundMode::color, "Color"},
    {BackgroundMode::transparent, "None"},
}};

constexpr RawTable<HalftoneColorMode, 2> kHalftoneModes{{
    {HalftoneColorMode::black, "Black"},
    {HalftoneColorMode::white, "White"},
}};

constexpr RawTable<LibraryItemKind, 2> kKinds{{
    {LibraryItemKind::video, "video"},
    {LibraryItemKind::screenshot, "screenshot"},
}};

// Gives an empty view for a value with no row, so a case added to an enumeration but not to its
// table would be written as "". The views point at string literals and stay valid for the whole
// run.
template <class E, std::size_t N>
std::string_view lookupRaw(const RawTable<E, N>& table, E value) {
  for (const auto& [c, raw] : table) {
    if (c == value) return raw;
  }
  return {};
}

// Compares whole strings in row order: "4:5" gives portrait, while "4:5 " and "app store" match no
// row and give nothing.
template <class E, std::size_t N>
std::optional<E> lookupCase(const RawTable<E, N>& table, std::string_view text) {
  for (const auto& [c, raw] : table) {
    if (raw == text) return c;
  }
  return std::nullopt;
}

}  // namespace

std::string_view rawValue(AspectRatioPreset value) { return lookupRaw(kAspectRatios, value); }
std::string_view rawValue(ContentAlignment value) { return lookupRaw(kAlignments, value); }
std::string_view rawValue(BackgroundMode value) { return lookupRaw(kBackgroundModes, value); }
std::string_view rawValue(HalftoneColorMode value) { return lookupRaw(kHalftoneModes, value); }
std::string_view rawValue(LibraryItemKind value) { return lookupRaw(kKinds, value); }

template <>
std::optional<AspectRatioPreset> fromRawValue<AspectRatioPreset>(std::string_view text) {
  return lookupCase(kAspectRatios, text);
}
template <>
std::optional<ContentAlignment> fromRawValue<ContentAlignment>(std::string_view text) {
  return lookupCase(kAlignments, text);
}
template <>
std::optional<BackgroundMode> fromRawValue<BackgroundMode>(std::string_view text) {
  return lookupCase(kBackgroundModes, text);
}
template <>
std::optional<HalftoneColorMode> fromRawValue<HalftoneColorMode>(std::string_view text) {
  return lookupCase(kHalftoneModes, text);
}
template <>
std::optional<LibraryItemKind> fromRawValue<LibraryItemKind>(std::string_view text) {
  return lookupCase(kKinds, text);
}

double ratio(AspectRatioPreset value) {
  switch (value) {
    case AspectRatioPreset::sixteenNine: return 16.0 / 9.0;
    case AspectRatioPreset::square: return 1.0;
    case AspectRatioPreset::fourThree: return 4.0 / 3.0;
    case AspectRatioPreset::nineSixteen: return 9.0 / 16.0;
    // About 0.4615, the shape of the video size below. The 1320 x 2868 screenshot size is about
    // 0.4603, close but not the same.
    case AspectRatioPreset::appStoreIPhone: return 886.0 / 1920.0;
    case AspectRatioPreset::tall: return 3.0 / 4.0;
    case AspectRatioPreset::portrait: return 4.0 / 5.0;
  }
  // Reached only by a value outside the enumerators. With no default label, a compiler can warn
  // when a new case is left out of the switch.
  return 1.0;
}

std::optional<CGSize> appStoreOutputSize(AspectRatioPreset value, LibraryItemKind kind) {
  if (value != AspectRatioPreset::appStoreIPhone) return std::nullopt;
  return kind == LibraryItemKind::screenshot ? CGSize{1320, 2868} : CGSize{886, 1920};
}

Json toJSON(AspectRatioPreset value) { return std::string(rawValue(value)); }
Json toJSON(ContentAlignment value) { return std::string(rawValue(value)); }
Json toJSON(BackgroundMode value) { return std::string(rawValue(value)); }
Json toJSON(HalftoneColorMode value) { return std::string(rawValue(value)); }
Json toJSON(LibraryItemKind value) { return std::string(rawValue(value)); }

}  // namespace tarnwick
