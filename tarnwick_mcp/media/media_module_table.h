#pragma once
// What libtarnwick_media.so (video) and libtarnwick_ocr.so (text recognition) hand the server: each one table of
// entry points behind one exported C symbol. Each module carries its own copy of our static code, so each entry takes the caller's stop token (and the inspector its
// progress sink) and installs it as the module copy's current one for the call. Modules and executable come from the
// same build; the versions still guard against a stale module left beside a newer executable.
#include "TarnwickCore/model/asset_providing.h"
#include "TarnwickCore/video/video_edit_model.h"
#include "TarnwickCore/video/video_inspector.h"
#include "platform/image/image.h"
#include "platform/ocr/text_recognizer.h"
#include "platform/util/progress.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace tarnwick::media {

inline constexpr std::uint32_t kMediaModuleVersion = 4;
inline constexpr const char* kMediaModuleEntrySymbol = "tarnwick_media_module";
inline constexpr std::uint32_t kOcrModuleVersion = 1;
inline constexpr const char* kOcrModuleEntrySymbol = "tarnwick_ocr_module";

struct MediaModuleTable {
  std::uint32_t version;
  VideoStyler::Result (*renderStyledVideo)(std::stop_token stop, const std::filesystem::path& sourceURL,
                                           const std::filesystem::path& outputURL, const VideoStyler::Options& options,
                                           const AssetProviding& assets);
  VideoInspector::Result (*inspectVideo)(std::stop_token stop, std::shared_ptr<ProgressSink> progress,
                                         const std::filesystem::path& source,
                                         std::int64_t sampleCount, double maxDimension,
                                         const std::filesystem::path& outputDirectory);
  std::optional<double> (*firstFrameTurningInto)(std::stop_token stop, const std::filesystem::path& video,
                                                 double from, double to);
};

struct OcrModuleTable {
  std::uint32_t version;
  std::vector<ocr::RecognizedLine> (*recognizeTextLines)(std::stop_token stop, const Image& image);
};

}  // namespace tarnwick::media

// Each module's one exported symbol.
extern "C" const tarnwick::media::MediaModuleTable tarnwick_media_module;
extern "C" const tarnwick::media::OcrModuleTable tarnwick_ocr_module;
