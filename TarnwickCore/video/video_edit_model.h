#pragma once
// The value types of the styled-video renderer: edit plans, resolved segments, zoom cues, the edit summary and
// the render result, with their JSON forms (keys equal the field names).
//
// Every time held here is in raw-source seconds (the source video's own timeline) except the output times
// (`outputStartTime`, `outputEndTime`, `outputDuration`, `Result::duration`), which are seconds of the rendered MP4.
// Reading JSON throws json::DecodingError naming the missing or mistyped key; unknown keys are ignored.
#include "TarnwickCore/video/video_failure.h"
#include "platform/geometry/geometry.h"
#include "platform/json/json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

class AssetProviding;

struct VideoStyler {
  VideoStyler() = delete;

  using Failure = VideoStylerFailure;

  // A deleted stretch of the source.
  struct SourceRange {
    double startTime = 0;
    double endTime = 0;
    bool operator==(const SourceRange&) const = default;
  };

  // A stretch of the source played at its own speed (replaces the plan's speed inside it).
  struct SpeedRange {
    double startTime = 0;
    double endTime = 0;
    double speed = 1;
    bool operator==(const SpeedRange&) const = default;
  };

  // One kept piece of the source, in output order: an explicit slice in a plan, or a resolved piece.
  struct EditSegment {
    double sourceStartTime = 0;
    double sourceEndTime = 0;
    double playbackSpeed = 1;
    // Length of the piece on the output timeline, in seconds.
    double duration() const { return (sourceEndTime - sourceStartTime) / playbackSpeed; }
    bool operator==(const EditSegment&) const = default;
  };

  // What to keep of the source and how fast to play it. Non-empty `segments` alone decide the output.
  struct EditPlan {
    std::optional<double> trimStart;  // absent: 0
    std::optional<double> trimEnd;    // absent: the source's end
    double playbackSpeed = 1;
    std::vector<SourceRange> deleteRanges;
    std::vector<SpeedRange> speedRanges;
    std::vector<EditSegment> segments;
    bool operator==(const EditPlan&) const = default;

    // The plan that changes nothing; made once and shared.
    static const EditPlan& identity();
  };

  struct EditSegmentSummary {
    double sourceStartTime = 0;
    double sourceEndTime = 0;
    double playbackSpeed = 1;
    double outputStartTime = 0;
    double outputEndTime = 0;
    bool operator==(const EditSegmentSummary&) const = default;
  };

  struct EditSummary {
    double sourceDuration = 0;
    double outputDuration = 0;
    std::int64_t segmentCount = 0;
    bool hasEdits = false;
    std::vector<EditSegmentSummary> segments;
    bool operator==(const EditSummary&) const = default;

    // The summary of a resolved plan: segment output times run on from 0 in list order.
    static EditSummary make(const EditPlan& plan, const std::vector<EditSegment>& resolvedSegments,
                            double sourceDuration, double outputDuration);
  };

  // One zoom: ease in from startTime, hold to endTime, ease out over rampDuration.
  struct ZoomCue {
    double startTime = 0;
    double endTime = 0;
    double scale = 1;
    CGPoint focusPoint;  // device-content-normalized: (0,0) top-left, (1,1) bottom-right
    double rampDuration = 0;
    bool operator==(const ZoomCue&) const = default;
  };

  // Everything a render needs besides the two files and the asset provider (video_render_options.h).
  struct Options;

  // What a successful render returns.
  struct Result {
    std::filesystem::path outputURL;  // the published destination; written in JSON as its file URL
    std::int64_t width = 0;
    std::int64_t height = 0;
    double duration = 0;              // frameCount / frameRate
    std::int64_t frameRate = 0;
    std::int64_t frameCount = 0;
    std::int64_t sourceWidth = 0;     // as displayed, after the orientation transform
    std::int64_t sourceHeight = 0;
    double sourceDuration = 0;
    std::optional<std::string> sourceCodec;  // four characters
    EditSummary editSummary;
    std::vector<std::string> warnings;
  };

  // Turns a local source video into the styled, re-timed H.264 MP4 at `outputURL` (video_styler_render.h).
  static Result render(const std::filesystem::path& sourceURL, const std::filesystem::path& outputURL,
                       const Options& options, const AssetProviding& assets);

  // True when the plan asks for any edit (a speed within 0.001 of 1 counts as no edit).
  static bool hasEdits(const EditPlan& plan);

  // Output second of a source second, absent when an edit cut it away. Throws Failure (invalidEditPlan).
  static std::optional<double> outputTime(double sourceTime, const EditPlan& editPlan, double sourceDuration);
  // Output second of a source second; a cut maps to where the next kept footage begins. Throws Failure.
  static double clampedOutputTime(double sourceTime, const EditPlan& editPlan, double sourceDuration);
};

json::Json toJSON(const VideoStyler::SourceRange& value);
json::Json toJSON(const VideoStyler::SpeedRange& value);
json::Json toJSON(const VideoStyler::EditSegment& value);
json::Json toJSON(const VideoStyler::EditPlan& value);
json::Json toJSON(const VideoStyler::EditSegmentSummary& value);
json::Json toJSON(const VideoStyler::EditSummary& value);
json::Json toJSON(const VideoStyler::ZoomCue& value);
json::Json toJSON(const VideoStyler::Result& value);

VideoStyler::SourceRange sourceRangeFromJSON(const json::Json& value);
VideoStyler::SpeedRange speedRangeFromJSON(const json::Json& value);
VideoStyler::EditSegment editSegmentFromJSON(const json::Json& value);
VideoStyler::EditPlan editPlanFromJSON(const json::Json& value);
VideoStyler::EditSegmentSummary editSegmentSummaryFromJSON(const json::Json& value);
VideoStyler::EditSummary editSummaryFromJSON(const json::Json& value);
VideoStyler::ZoomCue zoomCueFromJSON(const json::Json& value);
VideoStyler::Result resultFromJSON(const json::Json& value);

}  // namespace tarnwick

// Field-by-field hashes of the comparable records (0 and -0 hash alike).
template <>
struct std::hash<tarnwick::VideoStyler::SourceRange> {
  size_t operator()(const tarnwick::VideoStyler::SourceRange& value) const noexcept;
};
template <>
struct std::hash<tarnwick::VideoStyler::SpeedRange> {
  size_t operator()(const tarnwick::VideoStyler::SpeedRange& value) const noexcept;
};
template <>
struct std::hash<tarnwick::VideoStyler::EditSegment> {
  size_t operator()(const tarnwick::VideoStyler::EditSegment& value) const noexcept;
};
template <>
struct std::hash<tarnwick::VideoStyler::EditPlan> {
  size_t operator()(const tarnwick::VideoStyler::EditPlan& value) const noexcept;
};
template <>
struct std::hash<tarnwick::VideoStyler::EditSegmentSummary> {
  size_t operator()(const tarnwick::VideoStyler::EditSegmentSummary& value) const noexcept;
};
template <>
struct std::hash<tarnwick::VideoStyler::EditSummary> {
  size_t operator()(const tarnwick::VideoStyler::EditSummary& value) const noexcept;
};
template <>
struct std::hash<tarnwick::VideoStyler::ZoomCue> {
  size_t operator()(const tarnwick::VideoStyler::ZoomCue& value) const noexcept;
};
