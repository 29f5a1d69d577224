/*
 * Data records for the video tools, each with a toJSON overload. The small summaries (device,
 * edit, zoom, tap, timing, environment) are members of the three large results, so they are
 * defined first. Members have defaults, so a fresh record holds defined values, but those defaults
 * are not measurements: code that fills a record must overwrite each one that does not match the
 * actual run. No record checks itself or keeps related members in step.
 */
#pragma once
// Result records of the video tools and the demo video tool.
#include "TarnwickCore/video/video_inspector_result.h"
#include "tarnwick_mcp/desktop_app/desktop_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

struct VideoDeviceSummary {
  std::string id;
  std::string name;
};
Json toJSON(const VideoDeviceSummary& r);

// Fixed texts of an inspection result.
inline constexpr const char* kTimeCoordinateSpaceNote =
    "All returned sample timestamps and style_video edit/zoom inputs use raw-source seconds.";
// Must stay declared above InspectedVideoResult, whose default member initializer calls it.
std::vector<std::string> recommendedVideoWorkflow();

struct InspectedVideoResult {
  VideoInspectorResult inspection;
  VideoDeviceSummary device;
  // Copied into each record as a std::string, so changing it in one result leaves the shared
  // constant alone.
  std::string timeCoordinateSpace = kTimeCoordinateSpaceNote;
  std::vector<std::string> recommendedWorkflow = recommendedVideoWorkflow();
};
Json toJSON(const InspectedVideoResult& r);

// Five doubles in a row: with positional initialization, reordering them would still compile and
// silently put values in the wrong members.
struct VideoEditSegmentSummary {
  double sourceStartTime = 0;
  double sourceEndTime = 0;
  // 1 stands for unchanged speed, so a default segment does not claim a speed-up.
  double playbackSpeed = 1;
  double outputStartTime = 0;
  double outputEndTime = 0;
};
Json toJSON(const VideoEditSegmentSummary& r);

// The default is an edit summary with no segments, a count of 0 and hasEdits false, which agree
// with each other; keep them agreeing when adding segments.
struct VideoEditSummary {
  double sourceDuration = 0;
  double outputDuration = 0;
  std::int64_t segmentCount = 0;
  bool hasEdits = false;
  std::vector<VideoEditSegmentSummary> segments;
};
Json toJSON(const VideoEditSummary& r);

struct VideoZoomSummary {
  double startTime = 0;
  double endTime = 0;
  // A scale of 1 with the focus at 0.5, 0.5 is the neutral zoom: no enlargement, centred.
  double scale = 1;
  double focusX = 0.5;
  double focusY = 0.5;
  double rampDuration = 0;
};
Json toJSON(const VideoZoomSummary& r);

struct StyledVideoResult {
  std::string rawVideoPath;
  std::string styledVideoPath;
  std::int64_t width = 0;
  std::int64_t height = 0;
  double duration = 0;
  double sourceDuration = 0;
  std::int64_t frameRate = 0;
  std::int64_t frameCount = 0;
  std::int64_t sourceWidth = 0;
  std::int64_t sourceHeight = 0;
  std::optional<std::string> sourceCodec;
  VideoDeviceSummary device;
  std::string preset;
  std::string presetId;
  std::optional<std::string> presetFamilyId;
  std::optional<std::string> presetVariantAspectRatio;
  std::string requestedPreset;
  std::string requestedAspectRatio;
  // Held as a double although width and height are integers, so comparing them mixes the two
  // types.
  double maxDimension = 1600;
  VideoEditSummary edit;
  std::vector<VideoZoomSummary> zooms;
  std::string createdAt;
  std::optional<EditableLibraryProjectResult> libraryProject;
  std::optional<OpenExternalResult> openOutputResult;
};
Json toJSON(const StyledVideoResult& r);

struct DemoTapMetadata {
  double normalizedX = 0.5;
  double normalizedY = 0.24;
  double hostX = 0;
  double hostY = 0;
  bool tapIndicatorRendered = true;
};
Json toJSON(const DemoTapMetadata& r);

struct DemoZoomMetadata {
  std::string mode = "feature_spotlight";
  std::string focusRegion = "top_half";
  double startTime = 0;
  double scale = 1.6;
  double focusX = 0.5;
  double focusY = 0.3;
};
Json toJSON(const DemoZoomMetadata& r);

struct DemoTimingMetadata {
  double leadInSeconds = 0.8;
  // Empty means no typing time was recorded, which differs from 0, a time at the very start.
  std::optional<double> typedAtSeconds;
  double resultWaitSeconds = 14;
  double postResultHoldSeconds = 2.2;
};
Json toJSON(const DemoTimingMetadata& r);

// The source and dedicated simulator fields are optional, so `mode` must be read together with
// them. The five flags are independent bools, and nothing here excludes a contradictory pair such
// as cloned and reused both true.
struct DemoEnvironmentMetadata {
  std::string mode;  // "current" or "dedicated"
  std::optional<std::string> sourceSimulator;
  std::optional<std::string> sourceUDID;
  std::optional<std::string> dedicatedSimulatorName;
  std::optional<std::string> dedicatedUDID;
  std::optional<std::string> creationMethod;
  bool seededAppData = false;
  bool clonedSimulator = false;
  bool reusedExistingSimulator = false;
  bool bootedDedicatedSimulator = false;
  bool shutdownAfter = false;
  std::string inputDriver;
};
Json toJSON(const DemoEnvironmentMetadata& r);

struct DemoVideoResult {
  std::string rawVideoPath;
  std::string styledVideoPath;
  std::int64_t width = 0;
  std::int64_t height = 0;
  double duration = 0;
  double sourceDuration = 0;
  std::int64_t frameRate = 0;
  std::int64_t frameCount = 0;
  std::int64_t sourceWidth = 0;
  std::int64_t sourceHeight = 0;
  std::optional<std::string> sourceCodec;
  VideoEditSummary edit;
  std::string preset;
  std::string presetId;
  std::optional<std::string> presetFamilyId;
  std::string requestedAspectRatio;
  std::string simulator;
  std::string udid;
  std::string bundleIdentifier;
  std::optional<std::string> appDisplayName;
  std::string demoScript = "kesto_meal_entry";
  std::string mealText;
  std::string recordingId;
  std::string launchOutput;
  DemoTapMetadata inputTap;
  DemoZoomMetadata zoom;
  // Separate from resultDetectedAt: setting one does not set the other, so the code that detects
  // the result must fill both.
  bool resultDetected = false;
  std::optional<double> resultDetectedAt;
  std::optional<std::string> resultObservationScreenshotPath;
  // An empty list, not an optional, stands for no observed text.
  std::vector<std::string> resultObservationText;
  DemoTimingMetadata timings;
  DemoEnvironmentMetadata environment;
  std::string createdAt;
  std::optional<EditableLibraryProjectResult> libraryProject;
  std::optional<OpenExternalResult> openOutputResult;
};
Json toJSON(const DemoVideoResult& r);

}  // namespace tarnwick
