#include "TarnwickCore/video/video_styler_render.h"

#include "TarnwickCore/render/ci_image_export_renderer.h"
#include "TarnwickCore/render/frame_compositor.h"
#include "TarnwickCore/video/edit_plan_resolution.h"
#include "TarnwickCore/video/render_deadline.h"
#include "TarnwickCore/video/render_heartbeat.h"
#include "TarnwickCore/video/render_lifecycle.h"
#include "TarnwickCore/video/video_encoder_helpers.h"
#include "TarnwickCore/video/video_retiming.h"
#include "TarnwickCore/video/video_style_state.h"
#include "TarnwickCore/video/video_zoom_cue_policy.h"
#include "platform/util/cancellation.h"
#include "platform/util/cpu_count.h"
#include "platform/video/video_asset.h"
#include "platform/video/video_file_writer.h"
#include "platform/video/video_frame_reader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <future>
#include <limits>

namespace tarnwick {

namespace {

namespace fs = std::filesystem;
using Kind = VideoStylerFailure::Kind;
using json::Json;

constexpr auto kEncoderReadinessLimit = std::chrono::seconds(15);
constexpr auto kWriterFinishLimit = std::chrono::seconds(30);
// Samples taken for one output frame beyond which taking them counts as progress of its own: more than a source at
// a few times the output's rate gives.
constexpr std::int64_t kSamplesPerProgress = 8;

struct SourceMetadata {
  int streamIndex = -1;
  double duration = 0;
  CGSize naturalSize;
  CGAffineTransform preferredTransform;
  std::optional<std::string> sourceCodec;
  float nominalFrameRate = 0;
  bool hasAudio = false;
};

SourceMetadata loadSourceMetadata(const std::string& sourcePath) {
  const VideoAssetInfo asset = loadVideoAsset(sourcePath);
  if (!asset.videoTrack) throw VideoStylerFailure(Kind::noVideoTrack, sourcePath);
  const VideoTrackInfo& track = *asset.videoTrack;
  SourceMetadata metadata;
  metadata.streamIndex = track.streamIndex;
  metadata.duration = resolveSourceDuration(asset.containerDuration, track.trackDuration, sourcePath, track.packetsEnd);
  metadata.naturalSize = track.naturalSize;
  metadata.preferredTransform = track.preferredTransform;
  if (track.codecCode) metadata.sourceCodec = fourCCString(*track.codecCode);
  metadata.nominalFrameRate = track.nominalFrameRate;
  metadata.hasAudio = asset.hasAudio;
  return metadata;
}

// Upright size: the natural size made positive, its sides swapped for a quarter turn.
CGSize uprightVideoSize(const SourceMetadata& metadata) {
  const double w = std::abs(metadata.naturalSize.width), h = std::abs(metadata.naturalSize.height);
  const CGAffineTransform& t = metadata.preferredTransform;
  if (t.a == 0 && t.d == 0) return CGSize{h, w};
  return CGSize{w, h};
}

double threadCPUSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Times one stage into a slot of the stage table, when one is kept, and the thread's CPU time into `cpuSlot`.
class StageTimer {
 public:
  explicit StageTimer(double* slot, double* cpuSlot = nullptr)
      : slot_(slot), cpuSlot_(cpuSlot), start_(std::chrono::steady_clock::now()),
        cpuStart_(cpuSlot ? threadCPUSeconds() : 0) {}
  ~StageTimer() {
    if (slot_) *slot_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (cpuSlot_) *cpuSlot_ += threadCPUSeconds() - cpuStart_;
  }
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;

 private:
  double* slot_;
  double* cpuSlot_;
  std::chrono::steady_clock::time_point start_;
  double cpuStart_;
};

// A sample this close after a frame's source time still counts as at or before it.
constexpr double kSampleTolerance = 0.001;

// The source seconds the frame loop may show, with the tolerance it applies, so the reader can seek over the rest.
std::vector<VideoFrameReader::TimeRange> shownSourceRanges(const std::vector<VideoStyler::EditSegment>& segments) {
  std::vector<VideoFrameReader::TimeRange> ranges;
  for (const VideoStyler::EditSegment& segment : segments) {
    ranges.push_back({segment.sourceStartTime + kSampleTolerance, segment.sourceEndTime + kSampleTolerance});
  }
  return ranges;
}

// The source seconds a plan asks for, before they are clipped to the source's duration: its slices, or the
// stretch between its trims.
std::vector<VideoFrameReader::TimeRange> askedSourceRanges(const VideoStyler::EditPlan& plan) {
  std::vector<VideoFrameReader::TimeRange> ranges;
  for (const VideoStyler::EditSegment& slice : plan.segments) {
    if (std::isfinite(slice.sourceStartTime) && std::isfinite(slice.sourceEndTime)) {
      ranges.push_back({std::max(slice.sourceStartTime, 0.0), std::max(slice.sourceEndTime, 0.0)});
    }
  }
  const double trimEnd = plan.trimEnd.value_or(std::numeric_limits<double>::infinity());
  if (plan.segments.empty() && std::isfinite(plan.trimStart.value_or(0)) && !std::isnan(trimEnd)) {
    ranges.push_back({std::max(plan.trimStart.value_or(0), 0.0), std::max(trimEnd, 0.0)});
  }
  std::erase_if(ranges, [](const VideoFrameReader::TimeRange& range) { return range.end < range.start; });
  return ranges;
}

class StyledVideoRender {
 public:
  StyledVideoRender(const fs::path& sourceURL, const fs::path& outputURL, const VideoStyler::Options& options,
                    const AssetProviding& assets, const VideoRenderEnvironment& environment,
                    const VideoRenderLifecycle& lifecycle)
      : sourceURL_(sourceURL),
        outputURL_(outputURL),
        options_(options),
        assets_(assets),
        environment_(environment),
        lifecycle_(lifecycle),
        deadline_(VideoRenderDeadline::startingNow(environment.renderTimeout)) {}

  VideoStyler::Result run() {
    throwIfCancelled();
    deadline_.check("starting the render");
    const std::string sourcePath = sourceURL_.string();
    std::error_code ignored;
    if (!fs::exists(sourceURL_, ignored)) throw VideoStylerFailure(Kind::sourceMissing, sourcePath);
    transaction_ = makeStagingURL(outputURL_, options_.transactionIdentifier);
    removeStaleStagingFile(transaction_);
    try {
      return renderStaged(sourcePath);
    } catch (...) {
      if (reader_) reader_->cancelReading();
      if (writer_ && writer_->status() != VideoWriterStatus::completed) writer_->cancelWriting();
      discardStagingFile(transaction_);
      throw;
    }
  }

 private:
  double* stage(double VideoRenderStageTimes::*member) {
    return environment_.stageTimes ? &(environment_.stageTimes->*member) : nullptr;
  }

  VideoStyler::Result renderStaged(const std::string& sourcePath) {
    std::optional<StageTimer> setupTimer(std::in_place, stage(&VideoRenderStageTimes::setup));
    metadata_ = deadline_.run("loading source video metadata", [sourcePath] { return loadSourceMetadata(sourcePath); });
    deadline_.restart();
    videoSize_ = uprightVideoSize(metadata_);
    frameRate_ = resolvedFrameRate(options_.frameRate, metadata_.nominalFrameRate);
    edit_ = resolveEdit(sourcePath);
    const std::vector<TapEvent> taps = retimedTapEvents(options_.tapEvents, edit_.segments, edit_.outputDuration);
    zoomCues_ = retimedZoomCues(VideoZoomCuePolicy::validated(options_.zoomCues), edit_.segments, edit_.outputDuration);

    style_ = makeStyleState(options_.device, options_.presetConfig);
    VideoOutputGeometry geometry =
        videoOutputGeometry(style_, options_.aspectRatio, options_.maxDimension, videoSize_, taps);
    outputSize_ = geometry.outputSize;
    {
      // The decoder and x264 start up while the renderer builds its layers. The task touches only the reader and
      // the writer, and the future waits for it on every way out, so that the clean-up finds them settled.
      std::future<void> opening =
          std::async(std::launch::async, [this, &sourcePath] { openReaderAndWriter(sourcePath); });
      renderer_.emplace(std::move(geometry.config), assets_);
      throwIfCancelled();
      deadline_.check("preparing the renderer");
      renderLifecycleEvent("prepared",
                           Json{{"source_duration_seconds", metadata_.duration},
                                {"source_width", static_cast<std::int64_t>(videoSize_.width)},
                                {"source_height", static_cast<std::int64_t>(videoSize_.height)},
                                {"output_width", outputSize_.width},
                                {"output_height", outputSize_.height},
                                {"frame_rate", frameRate_}},
                           lifecycle_);
      opening.get();
    }
    throwIfCancelled();
    deadline_.check("starting the video reader and writer");
    renderLifecycleEvent("encoding_started", Json::object(), lifecycle_);
    setupTimer.reset();

    const std::int64_t frameCount = encodeVideoFrames(sourcePath);
    return finishAndPublishVideo(frameCount);
  }

  // A plan that asks only for times past the source's duration keeps nothing. Where a file cut short has the
  // duration of what its data holds (a transport stream, fragments, an AVI or a piped Matroska file), the cut is
  // the answer, not the plan: the reader goes where the plan asks and names where the data ends.
  ResolvedEdit resolveEdit(const std::string& sourcePath) {
    try {
      return resolvedEditSegments(options_.editPlan, metadata_.duration);
    } catch (const VideoStylerFailure& failure) {
      if (failure.kind() != Kind::invalidEditPlan) throw;
      std::vector<VideoFrameReader::TimeRange> pastTheEnd = askedSourceRanges(options_.editPlan);
      std::erase_if(pastTheEnd, [&](const VideoFrameReader::TimeRange& range) {
        return range.start < metadata_.duration - kEditTolerance;
      });
      if (!pastTheEnd.empty()) throwIfSourceDataFailed(sourcePath, std::move(pastTheEnd));
      throw;
    }
  }

  // Reads the source where `ranges` lie, throwing the reader's failure when the file's own data caused it.
  void throwIfSourceDataFailed(const std::string& sourcePath, std::vector<VideoFrameReader::TimeRange> ranges) {
    VideoFrameReader reader(sourcePath, metadata_.streamIndex, renderThreadCounts(usableCpuCount()).decoder);
    reader.restrictToRanges(std::move(ranges));
    if (reader.startReading()) {
      const auto moving = [this](std::uint64_t) {
        throwIfCancelled();
        deadline_.check("reading where the source video's data ends");
      };
      while (reader.copyNextSample(moving)) moving(0);
    }
    const std::optional<VideoReaderFailureCause> cause = reader.failureCause();
    if (!sourceDataFailed(cause)) return;
    const std::string text = reader.errorText().value_or("Unknown reader failure.");
    throw VideoStylerFailure::fromDamagedSource(Kind::readerStartFailed, text, text);
  }

  // Opens the source and the staging file and starts both; runs beside the renderer's preparation.
  void openReaderAndWriter(const std::string& sourcePath) {
    setUpReaderAndWriter(sourcePath);
    if (!reader_->startReading()) {
      throw classifyReaderFailure(reader_->errorText().value_or("Unknown reader failure."), metadata_.sourceCodec);
    }
    if (!writer_->startWriting()) {
      throw VideoStylerFailure(Kind::writerStartFailed, writer_->errorText().value_or("Unknown writer failure."));
    }
  }

  void setUpReaderAndWriter(const std::string& sourcePath) {
    // Opening the source again is the platform's own failure, passed on unchanged.
    const RenderThreadCounts threads = renderThreadCounts(usableCpuCount());
    reader_.emplace(sourcePath, metadata_.streamIndex, threads.decoder);
    reader_->restrictToRanges(shownSourceRanges(edit_.segments));
    VideoWriterSettings settings;
    settings.width = static_cast<int>(outputSize_.width);
    settings.height = static_cast<int>(outputSize_.height);
    settings.frameRate = static_cast<int>(frameRate_);
    settings.averageBitRate = videoBitRate(frameRate_, static_cast<double>(outputSize_.width),
                                           static_cast<double>(outputSize_.height));
    settings.x264Preset = configuredX264Preset();
    settings.encoderThreads = threads.encoder;
    settings.bufferCount = 4;  // one more than the writer's own: the compositor runs on while x264 holds frames
    try {
      if (environment_.makeWriter) {
        writer_ = environment_.makeWriter(transaction_.stagingURL.string(), settings);
      } else {
        writer_ = std::make_unique<VideoFileWriter>(transaction_.stagingURL.string(), settings);
      }
    } catch (const std::exception& error) {
      throw VideoStylerFailure(Kind::writerStartFailed, error.what());
    }
  }

  std::int64_t encodeVideoFrames(const std::string& sourcePath) {
    VideoFrameReader& reader = *reader_;
    VideoFrameSink& writer = *writer_;
    FrameCompositor compositor(*renderer_);
    const double rate = static_cast<double>(frameRate_);
    const std::int64_t total = outputFrameCount(edit_.outputDuration, rate);
    framesTotal_ = total;
    std::optional<VideoFrameReader::Sample> pending;
    {
      StageTimer timer(stage(&VideoRenderStageTimes::waitingForSource));
      pending = nextSample();
    }
    std::int64_t i = 0;
    std::int64_t done = 0;
    double heldTime = 0;  // source time of the held frame
    for (;;) {
      throwIfCancelled();
      deadline_.check("encoding video frames");
      const double outputTime = static_cast<double>(i) / rate;
      const OutputFramePlacement placement = placeOutputFrame(edit_.segments, outputTime, edit_.outputDuration);
      const double sourceTime = placement.sourceTime;
      {
        StageTimer timer(stage(&VideoRenderStageTimes::waitingForSource));
        auto holdPending = [&] {
          reader.holdLastSampleImage();
          heldTime = pending->presentationTime;
          pending = nextSample();
        };
        while (pending && pending->presentationTime <= sourceTime + kSampleTolerance) {
          if (pending->hasImage) {
            holdPending();
          } else {
            pending = nextSample();
          }
          throwIfCancelled();  // a long stretch of samples may lie before the time shown
          deadline_.check("encoding video frames");
        }
        // Deleted footage held at a cut gives way to the first kept frame when that one comes within the frame at
        // the cut.
        if (reader.hasHeldImage() && pending && pending->hasImage &&
            nextFrameReplacesHeld(edit_.segments, placement, static_cast<double>(i - 1) / rate,
                                  static_cast<double>(i + 1) / rate, edit_.outputDuration, heldTime,
                                  pending->presentationTime)) {
          holdPending();
        }
        // Damage after the first frame fails at once, not after holding the last frame to the end.
        if (!pending && reader.hasHeldImage()) throwIfReaderFailed();
        if (!reader.hasHeldImage()) {
          if (!pending || !pending->hasImage) break;
          holdPending();  // the source's first frame fills the start
        }
      }
      {
        StageTimer timer(stage(&VideoRenderStageTimes::waitingForEncoder));
        waitForEncoderReadiness(writer, kEncoderReadinessLimit, deadline_.instant);
      }
      const image::YUV420View buffer = writer.dequeueBuffer();
      if (!buffer.planes[0]) throw VideoStylerFailure(Kind::pixelBufferAllocationFailed, "");
      std::optional<ZoomState> zoom = zoomCues_.empty() ? style_.zoomState : zoomStateAtTime(zoomCues_, outputTime);
      image::ConstPixelsView source;
      {
        StageTimer timer(stage(&VideoRenderStageTimes::convertingSource), stage(&VideoRenderStageTimes::frameWorkCPU));
        source = reader.heldImage();
      }
      {
        StageTimer timer(stage(&VideoRenderStageTimes::compositing), stage(&VideoRenderStageTimes::frameWorkCPU));
        compositor.renderFrameInto(buffer, source, metadata_.preferredTransform, videoSize_, zoom, outputTime);
      }
      throwIfCancelled();
      deadline_.check("rendering a video frame");
      if (!writer.appendBuffer(i)) {
        throw VideoStylerFailure(Kind::appendFailed, writer.errorText().value_or("Unknown append failure."));
      }
      done = i + 1;
      framesDone_ = done;
      deadline_.restart();
      samplesSinceFrame_ = 0;
      switch (progressPacer_.afterFrame(done, total, std::chrono::steady_clock::now())) {
        case RenderProgressPacer::Report::encodingProgress:
          renderLifecycleEvent("encoding_progress", Json{{"frames_completed", done}, {"frames_total", total}},
                               lifecycle_);
          break;
        case RenderProgressPacer::Report::heartbeat: beat(); break;
        case RenderProgressPacer::Report::none: break;
      }
      if (done == total) break;
      i = done;
    }

    // A source of which no frame decodes at all reads as having none, whatever the decoder said of its data; when
    // the data was cut short or damaged, the message says so.
    if (done == 0) {
      const bool dataFailed = sourceDataFailed(reader.failureCause());
      // Frames that decode but stand on lost data are the loss's to name (below), not a source without frames.
      if (dataFailed && !reader.decodedAnyFrame()) {
        throw VideoStylerFailure::fromDamagedSource(Kind::noFramesRead, sourcePath, reader.errorText().value_or(""));
      }
      if (!dataFailed && reader.failureCause() != VideoReaderFailureCause::readError) {
        throw VideoStylerFailure(Kind::noFramesRead, sourcePath);
      }
    }
    // The verdict on the source waits for the reader to finish what the render may show (a cut right at the end
    // is found only there), never on how far the reader got while the last frames were encoded.
    {
      StageTimer timer(stage(&VideoRenderStageTimes::waitingForSource));
      while (pending) {
        pending = nextSample();
        throwIfCancelled();
        deadline_.check("reading the end of the source video");
      }
    }
    throwIfReaderFailed();
    writer.markAsFinished();
    renderLifecycleEvent("finalizing", Json{{"frames", done}}, lifecycle_);
    StageTimer timer(stage(&VideoRenderStageTimes::finishing));
    waitForWriterFinish(writer, kWriterFinishLimit, deadline_.instant);
    return done;
  }

  // The reader may decode for a while before it hands a sample on (settling after a seek, reading again on one
  // thread where damage showed): that is progress, so the stall clock starts over, and the heartbeat tells the
  // worker's client of it a few times a second.
  // Samples passed over on the way to an output frame (a seek's landing before a range, a speed-up) count alike.
  std::optional<VideoFrameReader::Sample> nextSample() {
    std::optional<VideoFrameReader::Sample> sample =
        reader_->copyNextSample([this](std::uint64_t) { sourceMoved(); });
    if (sample && ++samplesSinceFrame_ % kSamplesPerProgress == 0) sourceMoved();
    return sample;
  }

  void sourceMoved() {
    throwIfCancelled();
    deadline_.restart();
    if (progressPacer_.whileReading(std::chrono::steady_clock::now()) == RenderProgressPacer::Report::heartbeat) {
      beat();
    }
  }

  void beat() const {
    if (!options_.heartbeat) return;
    try {
      options_.heartbeat(framesDone_, framesTotal_);
    } catch (...) {
      // A listener's failure is its own; the render goes on.
    }
  }

  static bool sourceDataFailed(std::optional<VideoReaderFailureCause> cause) {
    return cause == VideoReaderFailureCause::sourceCutShort || cause == VideoReaderFailureCause::sourceDamaged;
  }

  void throwIfReaderFailed() const {
    const std::optional<VideoReaderFailureCause> cause = reader_->failureCause();
    if (!cause) return;
    const std::string text = reader_->errorText().value_or("Unknown reader failure.");
    switch (*cause) {
      case VideoReaderFailureCause::sourceCutShort:
      case VideoReaderFailureCause::sourceDamaged:
        throw VideoStylerFailure::fromDamagedSource(Kind::readerStartFailed, text, text);
      case VideoReaderFailureCause::readError: throw VideoStylerFailure::fromSourceReadError(Kind::readerStartFailed, text);
      case VideoReaderFailureCause::decoderUnavailable:
      case VideoReaderFailureCause::internalError: throw classifyReaderFailure(text, metadata_.sourceCodec);
    }
  }

  VideoStyler::Result finishAndPublishVideo(std::int64_t frameCount) {
    StageTimer timer(stage(&VideoRenderStageTimes::finishing));
    VideoFrameSink& writer = *writer_;
    const VideoWriterStatus status = writer.status();
    if (status != VideoWriterStatus::completed) {
      throw VideoStylerFailure(Kind::writerFailed,
                               writer.errorText().value_or("Writer stopped with status " +
                                                           std::to_string(static_cast<int>(status)) +
                                                           " before completing the output file."));
    }
    renderLifecycleEvent("publishing", Json::object(), lifecycle_);
    throwIfCancelled();
    deadline_.check("publishing the completed video");
    publishStagedOutput(transaction_);
    renderLifecycleEvent("published", Json::object(), lifecycle_);

    VideoStyler::Result result;
    result.outputURL = outputURL_;
    result.width = outputSize_.width;
    result.height = outputSize_.height;
    result.duration = static_cast<double>(frameCount) / static_cast<double>(frameRate_);
    result.frameRate = frameRate_;
    result.frameCount = frameCount;
    result.sourceWidth = static_cast<std::int64_t>(videoSize_.width);
    result.sourceHeight = static_cast<std::int64_t>(videoSize_.height);
    result.sourceDuration = metadata_.duration;
    result.sourceCodec = metadata_.sourceCodec;
    result.editSummary =
        VideoStyler::EditSummary::make(options_.editPlan, edit_.segments, metadata_.duration, edit_.outputDuration);
    if (metadata_.hasAudio) result.warnings.push_back("Audio tracks are not preserved by styled video MCP v1.");
    return result;
  }

  const fs::path& sourceURL_;
  const fs::path& outputURL_;
  const VideoStyler::Options& options_;
  const AssetProviding& assets_;
  const VideoRenderEnvironment& environment_;
  const VideoRenderLifecycle& lifecycle_;
  VideoRenderDeadline deadline_;  // restarted by every completed frame, and while the reader decodes towards one
  RenderProgressPacer progressPacer_;
  std::int64_t samplesSinceFrame_ = 0;  // samples taken since the last completed frame
  std::int64_t framesDone_ = 0;
  std::int64_t framesTotal_ = 0;

  VideoOutputTransaction transaction_;
  SourceMetadata metadata_;
  CGSize videoSize_;
  std::int64_t frameRate_ = 30;
  ResolvedEdit edit_;
  std::vector<RetimedZoomCue> zoomCues_;
  StyleState style_;
  EvenSize outputSize_;
  std::optional<CIImageExportRenderer> renderer_;
  // The writer is declared after the reader so that it goes first; either may leave a thread running on its own.
  std::optional<VideoFrameReader> reader_;
  std::unique_ptr<VideoFrameSink> writer_;
};

}  // namespace

VideoStyler::Result renderStyledVideo(const fs::path& sourceURL, const fs::path& outputURL,
                                      const VideoStyler::Options& options, const AssetProviding& assets,
                                      const VideoRenderEnvironment& environment) {
  const VideoRenderLifecycle lifecycle =
      makeRenderLifecycle(sourceURL.string(), outputURL.string(), options.lifecycleObserver);
  renderLifecycleEvent("requested", Json::object(), lifecycle);

  const fs::path folder = outputURL.parent_path();
  if (!folder.empty()) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder)) {
      throw VideoStylerFailure(Kind::outputDirectoryUnavailable, folder.string());
    }
  }

  VideoRenderCoordinator& coordinator =
      environment.coordinator ? *environment.coordinator : VideoRenderCoordinator::shared();
  try {
    coordinator.acquireRenderDestination(outputURL);
  } catch (...) {
    renderLifecycleEvent("rejected", Json{{"reason", "output_busy"}}, lifecycle);
    throw;
  }

  VideoStyler::Result result;
  try {
    throwIfCancelled();
    StyledVideoRender render(sourceURL, outputURL, options, assets, environment, lifecycle);
    result = render.run();
  } catch (const CancellationError&) {
    coordinator.releaseRenderDestination(outputURL);
    renderLifecycleEvent("cancelled", Json::object(), lifecycle);
    throw CancellationError();
  } catch (const std::exception& error) {
    coordinator.releaseRenderDestination(outputURL);
    renderLifecycleEvent("failed", Json{{"error", error.what()}}, lifecycle);
    throw;
  }
  coordinator.releaseRenderDestination(outputURL);
  renderLifecycleEvent("complete",
                       Json{{"frames", result.frameCount},
                            {"duration_seconds", result.duration},
                            {"frame_rate", result.frameRate}},
                       lifecycle);
  return result;
}

VideoStyler::Result VideoStyler::render(const std::filesystem::path& sourceURL, const std::filesystem::path& outputURL,
                                        const Options& options, const AssetProviding& assets) {
  VideoRenderEnvironment environment;
  environment.renderTimeout = options.renderTimeout;
  return renderStyledVideo(sourceURL, outputURL, options, assets, environment);
}

}  // namespace tarnwick
