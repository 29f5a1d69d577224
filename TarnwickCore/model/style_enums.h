#pragma once
// The enumerations every styled output is made of. Each has string raw values that are also its JSON form; the raw
// value match is exact (case-sensitive, no trimming, no aliases): looser matching belongs to the argument parsers.
// The raw values of AspectRatioPreset are the keys of a preset's per-ratio configurations.
#include "platform/geometry/geometry.h"
#include "platform/json/decoding.h"

#include <array>
#include <optional>
#include <string_view>

namespace tarnwick {

using json::DecodingError;
using json::Json;

enum class AspectRatioPreset { sixteenNine, square, fourThree, nineSixteen, appStoreIPhone, tall, portrait };

enum class ContentAlignment {
  topLeading, top, topTrailing,
  leading, center, trailing,
  bottomLeading, bottom, bottomTrailing,
};

enum class BackgroundMode { wallpaper, gradient, color, transparent };

enum class HalftoneColorMode { black, white };

// The kind of media: of a preset, and of the output whose "App Store" size is asked.
enum class LibraryItemKind { video, screenshot };

// allCases, in declaration order (LibraryItemKind offers none).
inline constexpr std::array<AspectRatioPreset, 7> allAspectRatioPresets{
    AspectRatioPreset::sixteenNine, AspectRatioPreset::square,         AspectRatioPreset::fourThree,
    AspectRatioPreset::nineSixteen, AspectRatioPreset::appStoreIPhone, AspectRatioPreset::tall,
    AspectRatioPreset::portrait};
inline constexpr std::array<ContentAlignment, 9> allContentAlignments{
    ContentAlignment::topLeading,    ContentAlignment::top,    ContentAlignment::topTrailing,
    ContentAlignment::leading,       ContentAlignment::center, ContentAlignment::trailing,
    ContentAlignment::bottomLeading, ContentAlignment::bottom, ContentAlignment::bottomTrailing};
inline constexpr std::array<BackgroundMode, 4> allBackgroundModes{
    BackgroundMode::wallpaper, BackgroundMode::gradient, BackgroundMode::color, BackgroundMode::transparent};
inline constexpr std::array<HalftoneColorMode, 2> allHalftoneColorModes{HalftoneColorMode::black,
                                                                         HalftoneColorMode::white};

// "16:9", "1:1", "4:3", "9:16", "App Store", "3:4", "4:5".
std::string_view rawValue(AspectRatioPreset value);
// The case name: "topLeading", "center", ...
std::string_view rawValue(ContentAlignment value);
// "Wallpaper", "Gradient", "Color", "None".
std::string_view rawValue(BackgroundMode value);
// "Black", "White".
std::string_view rawValue(HalftoneColorMode value);
// "video", "screenshot".
std::string_view rawValue(LibraryItemKind value);

// init(rawValue:): the case whose raw value equals the text exactly, or nothing.
template <class E>
std::optional<E> fromRawValue(std::string_view text);
template <>
std::optional<AspectRatioPreset> fromRawValue<AspectRatioPreset>(std::string_view text);
template <>
std::optional<ContentAlignment> fromRawValue<ContentAlignment>(std::string_view text);
template <>
std::optional<BackgroundMode> fromRawValue<BackgroundMode>(std::string_view text);
template <>
std::optional<HalftoneColorMode> fromRawValue<HalftoneColorMode>(std::string_view text);
template <>
std::optional<LibraryItemKind> fromRawValue<LibraryItemKind>(std::string_view text);

// Width divided by height: 16/9, 1, 4/3, 0.5625, 886/1920, 0.75, 0.8.
double ratio(AspectRatioPreset value);

// The fixed output size of "App Store": 1320 x 2868 for a screenshot, 886 x 1920 for a video; nothing for every
// other ratio.
std::optional<CGSize> appStoreOutputSize(AspectRatioPreset value, LibraryItemKind kind);

// JSON form: the raw value as a string.
Json toJSON(AspectRatioPreset value);
Json toJSON(ContentAlignment value);
Json toJSON(BackgroundMode value);
Json toJSON(HalftoneColorMode value);
Json toJSON(LibraryItemKind value);

// Reads the raw-value string; a non-string is typeMismatch, a string outside the cases dataCorrupted.
// `key` names the member in the error message.
template <class E>
E enumFromJSON(const Json& value, std::string_view key) {
  const std::string text = json::stringValue(value, key);
  if (auto result = fromRawValue<E>(text)) return *result;
  throw DecodingError(DecodingError::Kind::dataCorrupted,
                      "Cannot initialize " + std::string(key) + " from invalid value \"" + text + "\".");
}

// nlohmann hooks so that Json(value) and value.get<E>() use the raw values, never the integer.
inline void to_json(Json& j, AspectRatioPreset v) { j = toJSON(v); }
inline void to_json(Json& j, ContentAlignment v) { j = toJSON(v); }
inline void to_json(Json& j, BackgroundMode v) { j = toJSON(v); }
inline void to_json(Json& j, HalftoneColorMode v) { j = toJSON(v); }
inline void to_json(Json& j, LibraryItemKind v) { j = toJSON(v); }
inline void from_json(const Json& j, AspectRatioPreset& v) { v = enumFromJSON<AspectRatioPreset>(j, "aspect ratio"); }
inline void from_json(const Json& j, ContentAlignment& v) { v = enumFromJSON<ContentAlignment>(j, "contentAlignment"); }
inline void from_json(const Json& j, BackgroundMode& v) { v = enumFromJSON<BackgroundMode>(j, "backgroundMode"); }
inline void from_json(const Json& j, HalftoneColorMode& v) {
  v = enumFromJSON<HalftoneColorMode>(j, "halftoneColorMode");
}
inline void from_json(const Json& j, LibraryItemKind& v) { v = enumFromJSON<LibraryItemKind>(j, "mediaKind"); }

}  // namespace tarnwick
