// The in-process flavour: tests, tools and benchmarks link the media code itself.
#include "tarnwick_mcp/media/media_module.h"

#include "TarnwickCore/video/screen_change_locator.h"
#include "TarnwickCore/video/video_render_options.h"

namespace tarnwick::media {

// Caller and renderer share one image here, so the thread's current stop token already reaches the
// renderer and needs no handing over.
VideoStyler::Result renderStyledVideo(const std::filesystem::path& sourceURL, const std::filesystem::path& outputURL,
                                      const VideoStyler::Options& options, const AssetProviding& assets) {
  return VideoStyler::render(sourceURL, outputURL, options, assets);
}

VideoInspector::Result inspectVideo(const std::filesystem::path& source, std::int64_t sampleCount, double maxDimension,
                                    const std::filesystem::path& outputDirectory) {
  return VideoInspector::inspect(source, sampleCount, maxDimension, outputDirectory);
}

// The ocr:: qualifier picks the recognizer; without it the name would resolve to this wrapper,
// which would call itself without end.
std::vector<ocr::RecognizedLine> recognizeTextLines(const Image& image) { return ocr::recognizeTextLines(image); }

std::optional<double> firstFrameTurningInto(const std::filesystem::path& video, double from, double to) {
  // The tarnwick:: qualifier matters: plain firstFrameTurningInto would find this function first
  // and recurse.
  return tarnwick::firstFrameTurningInto(video, from, to);
}

}  // namespace tarnwick::media
