// The exported table of libtarnwick_media.so, the video module.
#include "tarnwick_mcp/media/media_module_table.h"

#include "TarnwickCore/video/screen_change_locator.h"
#include "TarnwickCore/video/video_render_options.h"
#include "platform/util/cancellation.h"

namespace tarnwick::media {
namespace {

// Reached through the table's pointer. References are passed on as they came, so the caller's
// objects must outlive the call, which they do because it is synchronous.
VideoStyler::Result renderStyledVideoEntry(std::stop_token stop, const std::filesystem::path& sourceURL,
                                           const std::filesystem::path& outputURL, const VideoStyler::Options& options,
                                           const AssetProviding& assets) {
  // Must be a named local: an unnamed temporary would be destroyed at the semicolon, before the
  // render starts.
  const ScopedStopToken scope(std::move(stop));
  return VideoStyler::render(sourceURL, outputURL, options, assets);
}

VideoInspector::Result inspectVideoEntry(std::stop_token stop, std::shared_ptr<ProgressSink> progress,
                                         const std::filesystem::path& source, std::int64_t sampleCount,
                                         double maxDimension, const std::filesystem::path& outputDirectory) {
  const ScopedStopToken scope(std::move(stop));
  // Covers the inspector only, the one entry that is handed a progress sink.
  const ScopedProgressSink progressScope(std::move(progress));
  return VideoInspector::inspect(source, sampleCount, maxDimension, outputDirectory);
}

std::optional<double> firstFrameTurningIntoEntry(std::stop_token stop, const std::filesystem::path& video,
                                                double from, double to) {
  const ScopedStopToken scope(std::move(stop));
  // Finds the function in tarnwick, as the same-named one in tarnwick::media is declared in
  // media_module.h, which is not included here.
  return firstFrameTurningInto(video, from, to);
}

}  // namespace
}  // namespace tarnwick::media

// Filled by position, so the order must follow MediaModuleTable. The symbol name must equal
// kMediaModuleEntrySymbol, which the loader looks up.
extern "C" __attribute__((visibility("default"))) const tarnwick::media::MediaModuleTable tarnwick_media_module = {
    tarnwick::media::kMediaModuleVersion,
    &tarnwick::media::renderStyledVideoEntry,
    &tarnwick::media::inspectVideoEntry,
    &tarnwick::media::firstFrameTurningIntoEntry,
};
