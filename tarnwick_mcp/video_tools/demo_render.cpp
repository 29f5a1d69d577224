/*
 * Turns a finished demo run into a styled video and the report about it. renderDemoVideo moves the
 * run's times onto the raw video's clock, and the helpers derive the tap indicator, the waiting
 * speed-up and the zoom from them. Those go into the inputs of the styling step, whose output is
 * then combined with facts from the run. The time the result appeared steers both speed-up and
 * zoom, so it is found first. Shutting down the simulator comes after styling has returned.
 */
#include "tarnwick_mcp/video_tools/demo_render.h"

#include "TarnwickCore/model/device_mockup.h"
#include "platform/util/iso8601.h"
#include "platform/util/number_format.h"
#include "platform/util/uuid.h"
#include "tarnwick_mcp/catalogue/path_arguments.h"
#include "tarnwick_mcp/catalogue/scalar_arguments.h"
#include "tarnwick_mcp/media/media_module.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace tarnwick {
namespace {

constexpr double kTapIndicatorStart = 0.05;  // after the tap
constexpr double kTapIndicatorEnd = 0.18;
// The raw video is searched for the result a little beyond the screenshots that bracket it.
constexpr double kResultSearchBefore = 0.1;
constexpr double kResultSearchAfter = 0.2;
constexpr double kZoomLead = 0.45;           // the zoom starts this long before the result (or typing's end)
constexpr double kZoomEnd = 1'000'000;       // held to the end of the video
constexpr double kZoomRamp = 1.15;
constexpr double kWaitingMargin = 0.25;      // kept at normal speed after typing and before the result
// Used in place of a shorter requested hold. The parser accepts 0.2 seconds, for which 0.4 is
// kept.
constexpr double kMinimumHoldKept = 0.4;
// The range must be longer than this; one of exactly 0.8 seconds is left at normal speed.
constexpr double kMinimumWaitingRange = 0.8;
constexpr std::size_t kReportedTexts = 20;
constexpr const char* kFeature = "Kesto meal demo";
constexpr const char* kDefaultPreset = "Frost";
constexpr double kDefaultMaxDimension = 1600;
constexpr std::int64_t kDefaultFrameRate = 30;

}  // namespace

std::vector<TapEvent> demoTapEvents(const DemoRecordingOptions& options, double tappedAtSeconds) {
  // An empty optional does not equal false, so the indicator is shown unless it was switched off
  // explicitly.
  if (options.showTapIndicator == false) return {};
  // The driver clamps the tap into the screen, so the indicator goes where the click landed.
  const CGPoint position{std::clamp(options.tapX(), 0.0, 1.0), std::clamp(options.tapY(), 0.0, 1.0)};
  // A tap at 2.0 seconds is marked from 2.05 to 2.18.
  return {TapEvent(UUID::random(), tappedAtSeconds + kTapIndicatorStart, position,
                   tappedAtSeconds + kTapIndicatorEnd)};
}

// Narrows the moment the result appeared from screenshot times to a video frame. It takes times on
// the run's clock and subtracts the offset itself, so its answer is already on the raw video's
// clock and must not be shifted again.
std::optional<double> demoResultShownAt(const DemoRunRecord& run) {
  const DemoResultDetection& detection = run.detection;
  if (!detection.detected || !detection.detectedAtSeconds) return std::nullopt;
  const double offset = run.rawClockOffset;
  const double seen = detection.shownBySeconds.value_or(*detection.detectedAtSeconds) - offset;
  // Without the time of a screenshot that showed the result there is no bracket to search, so the
  // detection time is used as it is.
  if (!detection.shownBySeconds) return std::max(seen, 0.0);
  // Without a screenshot that missed it, the result came after typing at the earliest.
  const double missed = detection.notShownAtSeconds.value_or(run.typedAtSeconds) - offset;
  std::optional<double> found;
  try {
    // With an offset of 1.5, a miss at 10.0 and a sighting at 12.0, the search covers 8.4 to 10.7
    // seconds of the raw video.
    found = media::firstFrameTurningInto(run.stopped.rawVideoPath, missed - kResultSearchBefore,
                                         seen + kResultSearchAfter);
  } catch (const media::MediaModuleError&) {
    // The screenshot's time is still a good place for the zoom; the render reports a missing module itself.
  }
  // Falls back to the screenshot's time both when the search finds no frame and when it throws.
  return std::max(found.value_or(seen), 0.0);
}

DemoSpeedUp demoWaitingSpeedUp(const DemoRecordingOptions& options, double typedAtSeconds,
                               std::optional<double> detectedAtSeconds, double duration) {
  // Starts from a copy of the caller's plan, so each early return hands that plan back unchanged.
  DemoSpeedUp outcome{options.editPlan, std::nullopt};
  if (options.speedUpWaiting == false) return outcome;
  // Explicit edits take precedence over the automatic one. Slices are tested first, so a plan with
  // both slices and speed ranges gets just the warning about slices.
  if (!options.editPlan.segments.empty()) {
    outcome.warning = "Automatic Kesto wait speed-up was skipped because explicit video_slices were supplied.";
    return outcome;
  }
  if (!options.editPlan.speedRanges.empty()) {
    outcome.warning = "Automatic Kesto wait speed-up was skipped because speed_ranges were supplied.";
    return outcome;
  }

  // Typing that ends at 6.0 and a result at 15.0 give a range of 6.25 to 14.75, with the margin
  // taken off at both ends.
  const double start = std::max(typedAtSeconds + kWaitingMargin, 0.0);
  // An estimate for runs without a known result time: a 20-second video with a hold of 2.2 ends
  // the wait at 17.8, or 17.55 after the margin.
  double end = options.postResultHoldSeconds >= kMinimumHoldKept ? duration - options.postResultHoldSeconds
                                                                 : duration - kMinimumHoldKept;
  if (end < start) end = start;
  // A known result time replaces the estimate altogether, which is why the limits are applied
  // again below.
  if (detectedAtSeconds) end = *detectedAtSeconds;
  end -= kWaitingMargin;
  // Needed when the result follows typing so closely that the margin moves the end before the
  // start.
  if (end < start) end = start;
  // Applied last, so the range cannot run past the video. If the video stops before the start, the
  // end falls below it and the length test rejects the range.
  if (end > duration) end = duration;

  if (end > start + kMinimumWaitingRange) {
    outcome.plan.speedRanges = {VideoStyler::SpeedRange{start, end, options.waitingSpeed}};
    outcome.warning = "Automatically sped up Kesto waiting range " + fixedNumberText(start, 2) + "-" +
                      fixedNumberText(end, 2) + "s at " + fixedNumberText(options.waitingSpeed, 1) + "x.";
  } else {
    outcome.warning = "Automatic Kesto wait speed-up was skipped because the waiting range was too short.";
  }
  return outcome;
}

// A result at 15.0 starts the zoom at 14.55, and one at 0.2 starts it at 0. Without a result time,
// the end of typing is the anchor.
double demoZoomStart(double typedAtSeconds, std::optional<double> detectedAtSeconds) {
  return std::max(detectedAtSeconds.value_or(typedAtSeconds) - kZoomLead, 0.0);
}

VideoStyler::ZoomCue demoZoomCue(const DemoRecordingOptions& options, double zoomStart) {
  return {zoomStart, kZoomEnd, options.zoomScale,
          CGPoint{options.zoomFocusX.value_or(0.5), options.zoomFocusY.value_or(0.3)}, kZoomRamp};
}

ToolOperation<DemoVideoResult> renderDemoVideo(const DemoRenderServices& services, const DemoRecordingOptions& options,
                                               const DemoRunRecord& run, const json::Json& arguments) {
  const bool shutsDown = options.dedicatedMode && options.shutdownAfter;
  // Checked before styling, so a missing service fails at once instead of after a long render.
  if (shutsDown && !services.shutdownDevice) throw std::logic_error("renderDemoVideo needs a shutdownDevice service");
  const DemoResultDetection& detection = run.detection;
  // Every time from here on is on the raw video's clock.
  const auto onRawClock = [&](double seconds) { return std::max(seconds - run.rawClockOffset, 0.0); };
  const double typedAt = onRawClock(run.typedAtSeconds);
  const std::optional<double> resultShownAt = demoResultShownAt(run);
  const std::vector<TapEvent> tapEvents = demoTapEvents(options, onRawClock(run.inputTappedAtSeconds));
  // The duration is shifted by the same offset as the other times, because the helper subtracts
  // and compares them directly.
  DemoSpeedUp speedUp = demoWaitingSpeedUp(options, typedAt, resultShownAt, onRawClock(run.stopped.duration));
  const double zoomStart = demoZoomStart(typedAt, resultShownAt);

  StyleVideoInputs inputs;
  inputs.sourceURL = run.stopped.rawVideoPath;
  inputs.device = DeviceMockup::detectDevice(run.device.name);
  inputs.presetName = options.presetName.value_or(kDefaultPreset);
  inputs.aspectRatio = options.aspectRatio.value_or(AspectRatioPreset::square);
  inputs.maxDimension = options.maxDimension.value_or(kDefaultMaxDimension);
  inputs.frameRate = options.frameRate.value_or(kDefaultFrameRate);
  inputs.feature = kFeature;
  inputs.outputPath = outputPathArgument("output_path", arguments);
  inputs.outputDir = outputPathArgument("output_dir", arguments);
  inputs.zoomCues = {demoZoomCue(options, zoomStart)};
  inputs.tapEvents = tapEvents;
  inputs.editPlan = speedUp.plan;

  // An exception from styling leaves the function here, before the shutdown step, so the simulator
  // is not shut down by this call.
  ToolOperation<StyledVideoResult> body =
      services.styleBody ? services.styleBody(inputs, arguments) : styleVideoBody(inputs, arguments);
  const StyledVideoResult& styled = body.data;

  DemoVideoResult result;
  result.rawVideoPath = styled.rawVideoPath;
  result.styledVideoPath = styled.styledVideoPath;
  result.width = styled.width;
  result.height = styled.height;
  result.duration = styled.duration;
  result.sourceDuration = styled.sourceDuration;
  result.frameRate = styled.frameRate;
  result.frameCount = styled.frameCount;
  result.sourceWidth = styled.sourceWidth;
  result.sourceHeight = styled.sourceHeight;
  result.sourceCodec = styled.sourceCodec;
  result.edit = styled.edit;
  result.preset = styled.preset;
  result.presetId = styled.presetId;
  result.presetFamilyId = styled.presetFamilyId;
  result.requestedAspectRatio = styled.requestedAspectRatio;
  result.simulator = run.device.name;
  result.udid = run.device.udid;
  result.bundleIdentifier = options.bundleIdentifier;
  result.appDisplayName = run.appInfo.displayName ? run.appInfo.displayName : run.appInfo.bundleName;
  result.demoScript = "kesto_meal_entry";
  result.mealText = options.mealText;
  result.recordingId = run.started.recordingId;
  result.launchOutput = run.launchOutput;
  // Reports the tap as requested: an input_x of 1.2 appears as 1.2 here, while the indicator is
  // clamped to 1.0. The last field tells whether an indicator was requested from the styling step.
  result.inputTap = {options.tapX(), options.tapY(), run.inputHostPoint.x, run.inputHostPoint.y, !tapEvents.empty()};
  // The focus fallbacks repeat those in demoZoomCue. Change both together, or the report will
  // differ from the zoom that was rendered.
  result.zoom = {"feature_spotlight", "top_half", zoomStart, options.zoomScale, options.zoomFocusX.value_or(0.5),
                 options.zoomFocusY.value_or(0.3)};
  result.resultDetected = detection.detected;
  // Can be empty although resultDetected is true, when the detection carries no time.
  result.resultDetectedAt = resultShownAt;
  result.resultObservationScreenshotPath = detection.screenshotPath;
  // The smaller count keeps the end iterator inside a list of fewer than 20 texts.
  result.resultObservationText.assign(
      detection.recognizedText.begin(),
      detection.recognizedText.begin() +
          static_cast<std::ptrdiff_t>(std::min(detection.recognizedText.size(), kReportedTexts)));
  // The second value is a point on the raw video's clock; the others are the requested lengths in
  // seconds.
  result.timings = {options.leadInSeconds, typedAt, options.resultWaitSeconds,
                    options.postResultHoldSeconds};
  result.environment = run.environment;
  result.createdAt = iso8601::textWithFractionalSeconds(std::chrono::system_clock::now());
  result.libraryProject = styled.libraryProject;
  result.openOutputResult = styled.openOutputResult;

  ToolOperation<DemoVideoResult> operation;
  operation.warnings = run.warnings;
  if (speedUp.warning) operation.warnings.push_back(*speedUp.warning);
  // Only a simulator this tool prepared is shut down, and only once the export exists.
  if (shutsDown) {
    // By now the video exists, so a standard exception from the shutdown becomes a warning and the
    // caller still receives the result.
    try {
      services.shutdownDevice(run.device.udid);
      operation.warnings.push_back("Dedicated demo simulator was shut down after export.");
    } catch (const std::exception& e) {
      operation.warnings.push_back(std::string("Could not shut down dedicated demo simulator after export: ") +
                                   e.what());
    }
  }
  // Styling warnings go last, after those of the run, the speed-up and the shutdown.
  for (auto& warning : body.warnings) operation.warnings.push_back(std::move(warning));
  operation.artifacts = std::move(body.artifacts);
  operation.data = std::move(result);
  return operation;
}

}  // namespace tarnwick
