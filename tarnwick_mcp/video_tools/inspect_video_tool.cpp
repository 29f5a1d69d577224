/*
 * Turns the inspect_video arguments into a checked request, runs the inspection under a deadline
 * and packs the metadata and stills into a tool result. The arguments are parsed before the
 * deadline starts to run. InspectionStop then supplies the current stop token, so a cancelled call
 * and a passed deadline stop the inspector in the same way, as a CancellationError. Its timedOut
 * flag tells the two apart afterwards, and only the deadline becomes a tool error.
 */
#include "tarnwick_mcp/video_tools/inspect_video_tool.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <thread>

#include "TarnwickCore/video/video_inspector.h"
#include "platform/util/boot_clock.h"
#include "platform/util/cancellation.h"
#include "platform/util/number_format.h"
#include "platform/util/uuid.h"
#include "platform/video/media_framework_error.h"
#include "tarnwick_mcp/catalogue/output_paths.h"
#include "tarnwick_mcp/catalogue/path_arguments.h"
#include "tarnwick_mcp/catalogue/scalar_arguments.h"
#include "tarnwick_mcp/catalogue/video_scalar_arguments.h"
#include "tarnwick_mcp/media/media_module.h"
#include "tarnwick_mcp/server/resource_bundle.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 can be in a plain char.
std::string lowerCased(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Only the extension decides, in any letter case: "clip.MOV" is QuickTime, and anything else, even
// a name without an extension, is reported as MP4.
std::string sourceMimeType(const fs::path& source) {
  return lowerCased(source.extension().string()) == ".mov" ? "video/quicktime" : "video/mp4";
}

constexpr std::string_view kInspectionFailed = "video_inspection_failed";
constexpr std::string_view kInspectionSuggestion = "Pass an existing local MP4/MOV with a readable video track.";

// The call's stop token joined with the inspection's deadline: the token it hands out stops when the call is
// cancelled or the deadline passes, whichever comes first.
class InspectionStop {
 public:
  // Depends on the order of the members: a caller token that has already stopped runs the callback
  // during construction, so source_ must exist before forward_, and the watchdog thread may read
  // all of them at once.
  InspectionStop(std::stop_token caller, std::chrono::nanoseconds timeout)
      : deadline_(BootClock::now() + timeout),
        forward_(std::move(caller), [this] { source_.request_stop(); }),
        watchdog_([this](std::stop_token finished) { watch(finished); }) {}

  std::stop_token token() const { return source_.get_token(); }
  bool timedOut() const { return timedOut_; }

 private:
  // Runs on the watchdog thread and ends in one of three ways: the destructor of the jthread stops
  // `finished`, the caller's cancellation reaches source_, or the deadline passes.
  void watch(std::stop_token finished) {
    while (!finished.stop_requested() && !source_.stop_requested()) {
      const auto remaining = deadline_ - BootClock::now();
      if (remaining <= BootClock::duration::zero()) {
        // Set before the stop is requested, so that code reacting to the stop already finds the
        // flag true.
        timedOut_ = true;
        source_.request_stop();
        return;
      }
      // Short slices: the boot clock, not the sleep, decides, so a suspend counts.
      sleepFor(std::min<BootClock::duration>(remaining, std::chrono::milliseconds(250)), finished);
    }
  }

  std::stop_source source_;
  BootClock::time_point deadline_;
  std::atomic<bool> timedOut_{false};
  std::stop_callback<std::function<void()>> forward_;
  std::jthread watchdog_;  // last: it reads everything above, and is joined first
};

}  // namespace

std::chrono::nanoseconds inspectionTimeout() {
  const char* value = std::getenv("TARNWICK_VIDEO_INSPECTION_TIMEOUT_MS");
  if (value && *value) {
    char* end = nullptr;
    const long long milliseconds = std::strtoll(value, &end, 10);
    if (*end == '\0' && milliseconds > 0) return std::chrono::milliseconds(milliseconds);
  }
  return kInspectionTimeout;
}

InspectVideoRequest parseInspectVideoRequest(const json::Json& arguments) {
  const auto sourceText = pathArgument("source_path", arguments, kInspectionFailed, kInspectionSuggestion);
  if (!sourceText) {
    throw TarnwickMCPError("missing_source_path", "inspect_video requires source_path.",
                           {"Pass the rawVideoPath returned by stop_connected_iphone_recording or stop_video_recording."},
                           false);
  }
  InspectVideoRequest request;
  // The numbers are the default, the minimum and the maximum. Zero stills is a valid request that
  // yields metadata only, with a warning in the result.
  request.sampleCount = integerArgumentInRange("sample_count", arguments, 8, 0, 20);
  request.sampleMaxDimension = integerArgumentInRange("sample_max_dimension", arguments, 900, 240, 1600);
  // The normalisation works on the text alone, so "/a/b/../clip.mp4" becomes "/a/clip.mp4" without
  // the disk being consulted; a missing file shows up only in the inspection.
  request.source = fs::absolute(expandingTildeInPath(*sourceText)).lexically_normal();
  request.device = parseDeviceModel(request.source.string(), stringArgument("device_model", arguments));
  if (const auto outputDir = pathArgument("output_dir", arguments, kInspectionFailed, kInspectionSuggestion)) {
    request.baseFolder = fs::absolute(expandingTildeInPath(*outputDir));
  } else {
    request.baseFolder = defaultOutputDirectory() / "Video Inspections";
  }
  return request;
}

// Each call makes a new name, so call it once per inspection; the UUID part separates two
// inspections of one source that share a timestamp.
fs::path inspectionFrameFolder(const InspectVideoRequest& request) {
  // A long source name is shortened so that the folder's name still fits.
  return request.baseFolder / automaticFileName({sanitizedFilenameComponent(request.source.stem().string()),
                                                 automaticFilenameTimestamp(), UUID::random().uuidString().substr(0, 8)},
                                                "", 0);
}

ToolOperation<InspectedVideoResult> inspectVideoTool(const json::Json& arguments) {
  const InspectVideoRequest request = parseInspectVideoRequest(arguments);
  InspectedVideoResult result;
  const std::chrono::nanoseconds timeout = inspectionTimeout();
  // Declared outside the try block because the cancellation handler still asks it whether the
  // deadline passed.
  const InspectionStop stop(currentStopToken(), timeout);
  try {
    // Lives only inside the try block: by the time a handler runs, the caller's own token is
    // current again, which the check for a real cancellation below relies on.
    const ScopedStopToken scope(stop.token());
    result.inspection = media::inspectVideo(request.source, request.sampleCount,
                                            static_cast<double>(request.sampleMaxDimension),
                                            inspectionFrameFolder(request));
  } catch (const VideoInspector::Failure& failure) {
    throw TarnwickMCPError(std::string(kInspectionFailed), failure.errorDescription(),
                           {std::string(kInspectionSuggestion)}, true);
  } catch (const CancellationError&) {
    // If the deadline passed and the call was cancelled as well, the cancellation wins and passes
    // through unchanged.
    if (!stop.timedOut() || currentStopToken().stop_requested()) throw;
    const std::string within = generalNumberText(std::chrono::duration<double>(timeout).count());
    throw TarnwickMCPError(std::string(kInspectionFailed),
                           "The inspection of " + request.source.string() + " did not finish in time (within " +
                               within + " seconds), so it was stopped.",
                           {std::string(kInspectionSuggestion)}, true);
  } catch (const TarnwickMCPError&) {
    // Passed on ahead of the general handler, which would replace its code and suggestions with
    // "unexpected_error".
    throw;
  } catch (const media::MediaModuleError&) {
    throw;
  } catch (const video::UnreadableSourceError& error) {
    // A file that is no video stays an unexpected error, but the simulator advice the server gives those cannot
    // help with it, and neither can a retry.
    throw TarnwickMCPError("unexpected_error", error.what(), {std::string(kInspectionSuggestion)}, false);
  } catch (const std::exception& error) {
    throw TarnwickMCPError("unexpected_error", error.what(), {std::string(kInspectionSuggestion)}, true);
  }
  result.device = {request.device.id, request.device.name};

  // Built while `result` still holds the samples; it is moved out in the return statement.
  std::vector<Artifact> artifacts{{"source_video", request.source.string(), sourceMimeType(request.source)}};
  for (const auto& sample : result.inspection.samples) {
    artifacts.push_back({"video_sample_frame", sample.path, "image/png"});
  }
  std::vector<std::string> warnings;
  if (request.sampleCount == 0) {
    warnings.push_back("No preview frames were requested; choose edit timestamps from another source.");
  }
  return {std::move(result), std::move(artifacts), std::move(warnings)};
}

}  // namespace tarnwick
