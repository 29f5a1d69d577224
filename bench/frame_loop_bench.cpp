// The styled video's frame loop in-process, beside swscale's bicubic scale of the same source frames to the same
// size: what the render does per 1080 x 1920 output frame besides decoding and encoding (the held frame to BGRA,
// composing, the 4:2:0 conversion) against what the ffmpeg command's scale filter does per frame.
//
// BM_StyledFrameLoop renders the styled-video benchmark's source with its look (gradient, grain 0.35, a 40 pt
// shadow, one 1.8x zoom from 3 s to 6 s, 9:16 at 1920 px) into a sink that drops the frames, and reads the render
// thread's stage times. Argument: threads for the pixel loops (1: the loop's cost in CPU time on one core; 0: every
// core, as the render runs). BM_SwscaleBicubicFrame scales the first 30 decoded frames of the same source from
// 4:2:0 to 4:2:0 at 1080 x 1920 with SWS_BICUBIC (the scale filter's default), on one thread or on every core.
// Counters are milliseconds per frame. Not a test: nothing here has a threshold.
#include <benchmark/benchmark.h>

#include <unistd.h>

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TarnwickCore/render/artwork_memo.h"
#include "TarnwickCore/video/video_render_options.h"
#include "TarnwickCore/video/video_styler_render.h"
#include "bench/child_figures.h"
#include "bench/styled_video_source.h"
#include "helpers/yuv_planes.h"
#include "platform/util/cpu_count.h"
#include "platform/util/parallel_for.h"
#include "platform/video/video_file_writer.h"
#include "tarnwick_mcp/assets/shared_assets.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;

const fs::path& source() {
  return bench::styledVideoSource([](const std::vector<std::string>& command) { bench::runMeasured(command, true); });
}

// Takes every frame into one reused buffer and drops it; the staging file it leaves is empty.
class DroppingSink final : public VideoFrameSink {
 public:
  DroppingSink(const std::string& path, const VideoWriterSettings& settings)
      : planes_(settings.width, settings.height) {
    std::ofstream{path};
  }
  bool startWriting() override { return true; }
  image::YUV420View dequeueBuffer() override { return planes_.view; }
  bool appendBuffer(std::int64_t) override {
    benchmark::DoNotOptimize(planes_.bytes.data());
    ++frames_;
    return true;
  }
  void markAsFinished() override { finished_ = true; }
  bool isReadyForMoreMediaData() const override { return true; }
  VideoWriterStatus status() const override {
    return finished_ ? VideoWriterStatus::completed : VideoWriterStatus::writing;
  }
  std::optional<std::string> errorText() const override { return std::nullopt; }
  void finishWriting() override { finished_ = true; }
  void cancelWriting() override {}

 private:
  fixtures::YUV420Planes planes_;
  std::int64_t frames_ = 0;
  bool finished_ = false;
};

void BM_StyledFrameLoop(benchmark::State& state) {
  if (bench::ffmpegCommand().empty()) return state.SkipWithError("the ffmpeg command is not installed");
  const fs::path from = source();
  const fs::path to = fs::temp_directory_path() / ("tarnwick-frame-loop-" + std::to_string(getpid()) + ".mp4");
  ArtworkMemo::setCapacity(0);  // as in the render worker
  const int threads = static_cast<int>(state.range(0));
  std::optional<parallel::ScopedThreadLimit> limit;
  if (threads > 0) limit.emplace(threads);
  PresetConfig preset;
  preset.backgroundMode = BackgroundMode::gradient;
  preset.grainIntensity = 0.35;
  preset.deviceShadowRadius = 40;
  VideoStyler::ZoomCue cue;
  cue.startTime = 3, cue.endTime = 6, cue.scale = 1.8, cue.focusPoint = {0.5, 0.4}, cue.rampDuration = 0.4;
  const VideoStyler::Options options(preset, DeviceMockup::iPhone17Pro(), AspectRatioPreset::nineSixteen, 1920.0,
                                     std::nullopt, {cue}, {}, VideoStyler::EditPlan::identity(), UUID::random(),
                                     nullptr);
  for (auto _ : state) {
    VideoRenderStageTimes times;
    VideoRenderEnvironment environment;
    environment.stageTimes = &times;
    environment.makeWriter = [](const std::string& path, const VideoWriterSettings& settings) {
      return std::make_unique<DroppingSink>(path, settings);
    };
    const VideoStyler::Result result = renderStyledVideo(from, to, options, sharedAssetProvider(), environment);
    const double frames = static_cast<double>(std::max<std::int64_t>(1, result.frameCount));
    const double loop = times.convertingSource + times.compositing;
    state.SetIterationTime(loop);
    state.counters["frame_loop_ms"] = loop / frames * 1e3;
    state.counters["to_bgra_ms"] = times.convertingSource / frames * 1e3;
    state.counters["compose_ms"] = times.compositing / frames * 1e3;
    // On one thread the loop's CPU time is its whole cost; on more, the other threads' share is not in it.
    state.counters["frame_cpu_ms"] = times.frameWorkCPU / frames * 1e3;
    state.counters["frames"] = frames;
  }
  std::error_code ignored;
  fs::remove(to, ignored);
}
BENCHMARK(BM_StyledFrameLoop)->ArgName("threads")->Arg(1)->Arg(0)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The first frames of the source as raw 4:2:0, decoded once by the ffmpeg command.
struct RawFrames {
  int width = 1206, height = 2622;
  std::vector<std::uint8_t> bytes;
  std::size_t frameBytes() const { return static_cast<std::size_t>(width) * height * 3 / 2; }
  std::size_t count() const { return bytes.size() / frameBytes(); }
};

const RawFrames& rawFrames() {
  static const RawFrames frames = [] {
    RawFrames raw;
    const fs::path path = fs::path(TARNWICK_BENCH_CACHE_DIR) / "styled-video" / "first-frames.yuv";
    std::error_code error;
    if (!fs::exists(path, error)) {
      const fs::path partial = path.string() + "." + std::to_string(getpid());
      bench::runMeasured({bench::ffmpegCommand(), "-y", "-loglevel", "error", "-i", source().string(), "-frames:v", "30",
                  "-f", "rawvideo", "-pix_fmt", "yuv420p", partial.string()},
                         true);
      fs::rename(partial, path, error);
    }
    std::ifstream in(path, std::ios::binary);
    raw.bytes.assign(std::istreambuf_iterator<char>(in), {});
    return raw;
  }();
  return frames;
}

struct ScaleContextDeleter {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};

void BM_SwscaleBicubicFrame(benchmark::State& state) {
  if (bench::ffmpegCommand().empty()) return state.SkipWithError("the ffmpeg command is not installed");
  const RawFrames& raw = rawFrames();
  if (raw.count() == 0) return state.SkipWithError("no decoded frames");
  const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0))
                                         : usableCpuCount();
  std::unique_ptr<SwsContext, ScaleContextDeleter> scale(sws_alloc_context());
  av_opt_set_int(scale.get(), "srcw", raw.width, 0);
  av_opt_set_int(scale.get(), "srch", raw.height, 0);
  av_opt_set_int(scale.get(), "src_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(scale.get(), "dstw", 1080, 0);
  av_opt_set_int(scale.get(), "dsth", 1920, 0);
  av_opt_set_int(scale.get(), "dst_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(scale.get(), "sws_flags", SWS_BICUBIC, 0);
  av_opt_set_int(scale.get(), "threads", threads, 0);
  if (sws_init_context(scale.get(), nullptr, nullptr) < 0) return state.SkipWithError("swscale refused the sizes");
  fixtures::YUV420Planes out(1080, 1920);
  std::size_t next = 0;
  timespec cpuStart{}, cpuEnd{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuStart);
  for (auto _ : state) {
    const std::uint8_t* frame = raw.bytes.data() + next * raw.frameBytes();
    next = (next + 1) % raw.count();
    const std::size_t luma = static_cast<std::size_t>(raw.width) * raw.height;
    const std::uint8_t* planes[4] = {frame, frame + luma, frame + luma + luma / 4, nullptr};
    const int strides[4] = {raw.width, raw.width / 2, raw.width / 2, 0};
    int outStrides[4] = {out.view.strides[0], out.view.strides[1], out.view.strides[2], 0};
    std::uint8_t* outPlanes[4] = {out.view.planes[0], out.view.planes[1], out.view.planes[2], nullptr};
    sws_scale(scale.get(), planes, strides, 0, raw.height, outPlanes, outStrides);
    benchmark::DoNotOptimize(out.bytes.data());
  }
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuEnd);
  const double cpu = static_cast<double>(cpuEnd.tv_sec - cpuStart.tv_sec) +
                     static_cast<double>(cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1e9;
  // The calling thread's CPU time: the whole cost on one thread, its own share on more.
  state.counters["frame_cpu_ms"] = cpu / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations())) * 1e3;
  state.counters["threads"] = threads;
}
BENCHMARK(BM_SwscaleBicubicFrame)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
