#pragma once
// The server's door to the code that needs FFmpeg and Tesseract: the styled video render, the video inspector and
// text recognition. The server executable links neither library; its flavour of these functions loads
// libtarnwick_media.so (FFmpeg) or libtarnwick_ocr.so (Tesseract) from the executable's folder on first use, so
// starting the server and answering most tools never maps them, and a render never maps Tesseract. Tests, tools
// and benchmarks link the in-process flavour, which calls straight through.
//
// Each function behaves as the call it forwards to: same results, same exceptions (caught by type as usual), and
// the calling thread's current stop token holds inside. The loading flavour throws MediaModuleError when the
// module cannot be loaded.
#include "TarnwickCore/model/asset_providing.h"
#include "TarnwickCore/video/video_edit_model.h"
#include "TarnwickCore/video/video_inspector.h"
#include "platform/image/image.h"
#include "platform/ocr/text_recognizer.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tarnwick::media {

inline constexpr const char* kMediaModuleFileName = "libtarnwick_media.so";
inline constexpr const char* kOcrModuleFileName = "libtarnwick_ocr.so";

// The module could not be loaded or does not match the executable; what() names the path and the loader's text.
class MediaModuleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// VideoStyler::render.
VideoStyler::Result renderStyledVideo(const std::filesystem::path& sourceURL, const std::filesystem::path& outputURL,
                                      const VideoStyler::Options& options, const AssetProviding& assets);

// VideoInspector::inspect.
VideoInspector::Result inspectVideo(const std::filesystem::path& source, std::int64_t sampleCount, double maxDimension,
                                    const std::filesystem::path& outputDirectory);

// ocr::recognizeTextLines.
std::vector<ocr::RecognizedLine> recognizeTextLines(const Image& image);

// firstFrameTurningInto (TarnwickCore/video/screen_change_locator.h).
std::optional<double> firstFrameTurningInto(const std::filesystem::path& video, double from, double to);

}  // namespace tarnwick::media
