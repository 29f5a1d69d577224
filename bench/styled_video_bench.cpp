// The styled video render against the ffmpeg command as a reference, each in a process of its own, and the
// server's start-up to its initialize answer. Figures are counters: wall seconds, peak RSS (ru_maxrss from wait4,
// children included), CPU seconds divided by wall seconds. Not a test: nothing here has a threshold.
//
// Source: a generated 10 s 1206 x 2622 30 fps H.264 video (ffmpeg's moving test pattern). Render: 9:16 at max
// dimension 1920 (1080 x 1920) with a gradient, grain, a shadow and one zoom cue, through tools/render_video.
// Reference: ffmpeg -i src -vf scale=1080:1920 -c:v libx264 -preset veryfast [-b:v <the render's rate>] out.mp4.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/child_figures.h"
#include "bench/cpu_spinners.h"
#include "bench/server_executable.h"
#include "bench/styled_video_source.h"
#include "TarnwickCore/video/video_encoder_helpers.h"
#include "platform/video/ffmpeg_support.h"
#include "tests/helpers/mcp_process.h"
#include "tests/helpers/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

using tarnwick::bench::ChildFigures;
using tarnwick::bench::runMeasured;
using tarnwick::bench::ffmpegCommand;

// Outputs of this run, removed when the program ends.
struct WorkFolder {
  fs::path path = fs::temp_directory_path() / ("tarnwick-video-bench-" + std::to_string(getpid()));
  WorkFolder() { fs::create_directories(path); }
  ~WorkFolder() {
    std::error_code error;
    fs::remove_all(path, error);
  }
};

fs::path workFolder() {
  static const WorkFolder folder;
  return folder.path;
}

// The 10 s source, made once and kept between runs.
const fs::path& sourceVideo() {
  return tarnwick::bench::styledVideoSource([](const std::vector<std::string>& command) { runMeasured(command); });
}

void report(benchmark::State& state, const ChildFigures& figures) {
  state.SetIterationTime(figures.wallSeconds);
  state.counters["wall_s"] = figures.wallSeconds;
  state.counters["peak_rss_MB"] = figures.peakRSSMegabytes;
  state.counters["cpu_per_wall"] = figures.wallSeconds > 0 ? figures.cpuSeconds / figures.wallSeconds : 0;
  state.counters["load"] = tarnwick::bench::loadAverage();
}

void BM_StyledVideoRender(benchmark::State& state) {
  if (ffmpegCommand().empty()) return state.SkipWithError("the ffmpeg command is not installed");
  const fs::path source = sourceVideo();
  const std::string tool = std::string(TARNWICK_TOOLS_DIR) + "/render_video";
  const tarnwick::bench::CpuSpinners busy(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const ChildFigures figures =
        runMeasured({tool, source.string(), (workFolder() / "styled.mp4").string(), "--aspect", "9:16",
                     "--max-dimension", "1920", "--gradient", "--grain", "0.35", "--shadow", "40", "--zoom",
                     "3,6,1.8,0.5,0.4", "--stages"},
                    true);
    if (!figures.ok) return state.SkipWithError("render_video failed");
    report(state, figures);
  }
}
// Argument: cores held by spinning processes meanwhile (0: idle, 4: half of an 8-core machine busy).
BENCHMARK(BM_StyledVideoRender)
    ->ArgName("busy")
    ->Arg(0)
    ->Arg(4)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_FfmpegReferenceEncode(benchmark::State& state) {
  if (ffmpegCommand().empty()) return state.SkipWithError("the ffmpeg command is not installed");
  const fs::path source = sourceVideo();
  const tarnwick::bench::CpuSpinners busy(static_cast<int>(state.range(0)));
  std::vector<std::string> command{ffmpegCommand(), "-y", "-loglevel", "error", "-i", source.string(), "-vf",
                                   "scale=1080:1920", "-c:v", "libx264", "-preset", "veryfast"};
  if (state.range(1) != 0) {
    // The average bit rate the styled render asks x264 for at this size and rate.
    command.insert(command.end(), {"-b:v", std::to_string(tarnwick::videoBitRate(30, 1080, 1920))});
  }
  command.push_back((workFolder() / "reference.mp4").string());
  for (auto _ : state) {
    const ChildFigures figures = runMeasured(command);
    if (!figures.ok) return state.SkipWithError("ffmpeg failed");
    report(state, figures);
  }
}
// Arguments: cores held busy; whether ffmpeg is given the styled render's bit rate (1) or x264's default quality (0).
BENCHMARK(BM_FfmpegReferenceEncode)
    ->ArgNames({"busy", "rate"})
    ->Args({0, 0})
    ->Args({4, 0})
    ->Args({0, 1})
    ->Args({4, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The user preset library of a home folder holding one video preset with the look BM_StyledVideoRender asks
// render_video for: a gradient, grain 0.35 and a 40 pt shadow, the rest left to the defaults.
fs::path homeWithRenderVideoLook() {
  const fs::path home = workFolder() / "home";
  const fs::path library = home / "Library/Application Support/Tarnwick/Presets";
  fs::create_directories(library);
  const tarnwick::json::Json presets = tarnwick::json::Json::array(
      {{{"id", "0B9E6A52-1C1D-4F0E-9D7A-3C2B1A0F9E81"},
        {"name", "Render Video Look"},
        {"isBuiltIn", false},
        {"mediaKind", "video"},
        {"createdAt", "2025-09-16T09:00:00Z"},
        {"updatedAt", "2025-09-16T09:00:00Z"},
        {"ratioConfigs",
         {{"9:16", {{"backgroundMode", "Gradient"}, {"grainIntensity", 0.35}, {"deviceShadowRadius", 40}}}}}}});
  std::ofstream(library / "presets.json") << tarnwick::json::compactText(presets);
  return home;
}

// The same render as a host gets it: style_video through the real executable, timed from starting the server to the
// call's answer, so the server's and its render worker's start-up count. 9:16 at 1920 px, one manual zoom from 3 s
// to 6 s. Preset: the look of BM_StyledVideoRender (user preset, argument 0) or Frost, the default look (1). Peak
// RSS is the largest of the server and its worker.
void BM_ServerStyleVideo(benchmark::State& state) {
  if (ffmpegCommand().empty()) return state.SkipWithError("the ffmpeg command is not installed");
  const fs::path source = sourceVideo();
  const tarnwick::bench::CpuSpinners busy(static_cast<int>(state.range(0)));
  const bool frost = state.range(1) != 0;
  const tarnwick::json::Json arguments = {
      {"source_path", source.string()}, {"preset", frost ? "Frost" : "Render Video Look"},
      {"aspect_ratio", "9:16"},         {"max_dimension", 1920},
      {"zoom_mode", "manual"},          {"zoom_start", 3},
      {"zoom_end", 6},                  {"zoom_scale", 1.8},
      {"zoom_focus_x", 0.5},            {"zoom_focus_y", 0.4},
      {"output_path", (workFolder() / "served.mp4").string()}};
  const std::string home = "HOME=" + homeWithRenderVideoLook().string();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    tarnwick::testing::McpProcess server({"TARNWICK_MCP_NO_ANALYTICS=1", home}, {},
                                         tarnwick::bench::serverExecutable());
    server.initialize();
    const auto result = server.callTool(1, "style_video", arguments, std::chrono::minutes(5));
    ChildFigures figures;
    figures.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result.value("isError", false)) return state.SkipWithError(result.dump().c_str());
    server.closeInput();
    server.waitForExit(std::chrono::seconds(30));
    if (const auto& usage = server.resourceUsage()) {
      figures.take(*usage);
    }
    report(state, figures);
  }
}
BENCHMARK(BM_ServerStyleVideo)
    ->ArgNames({"busy", "frost"})
    ->Args({0, 0})
    ->Args({4, 0})
    ->Args({0, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Where the packet of a picture lies in a file, and when it is shown.
struct PicturePlace {
  std::int64_t position = -1;
  std::int64_t size = 0;
  double shown = 0;
};

// The picture other than a keyframe shown nearest `seconds` whose packet is larger than `leastBytes`: one that no
// other picture needs less than a P picture does.
PicturePlace pictureNear(const fs::path& path, double seconds, std::int64_t leastBytes) {
  const tarnwick::video::InputFormatPtr input = tarnwick::video::openInputFile(path.string());
  const tarnwick::video::PacketPtr packet = tarnwick::video::makePacket();
  PicturePlace place{.shown = seconds};
  double nearest = 1e9;
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    const double shown = static_cast<double>(packet->pts) * av_q2d(input->streams[0]->time_base);
    if (!(packet->flags & AV_PKT_FLAG_KEY) && std::abs(shown - seconds) < nearest && packet->size > leastBytes) {
      nearest = std::abs(shown - seconds);
      place = {packet->pos, packet->size, shown};
    }
    av_packet_unref(packet.get());
  }
  return place;
}

// A long high-resolution recording damaged late, and its intact original: 60 s of 1080 x 1920 at 60 fps, 10-bit
// HEVC (libx265 -preset ultrafast, its default group of 250 frames), with 3000 bytes zeroed inside the P picture
// shown at 48.07 s. Made once and kept in the benchmark cache.
struct LateDamageSource {
  fs::path intact;
  fs::path damaged;
  double damagedAt = 0;  // where the damaged picture is shown
};

const LateDamageSource& lateDamageSource() {
  static const LateDamageSource source = [] {
    const fs::path folder = fs::path(TARNWICK_BENCH_CACHE_DIR) / "late-damage";
    LateDamageSource made{folder / "intact.mp4", folder / "damaged.mp4", 48.07};
    std::error_code error;
    if (fs::exists(made.damaged, error)) return made;
    fs::create_directories(folder);
    runMeasured({ffmpegCommand(), "-y", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=1080x1920:rate=60",
                 "-t", "60", "-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le", "-x265-params",
                 "log-level=error", made.intact.string()});
    const PicturePlace place = pictureNear(made.intact, made.damagedAt, 6000);
    made.damagedAt = place.shown;
    std::string bytes = tarnwick::fixtures::readFile(made.intact);
    if (place.position > 0) std::fill_n(bytes.begin() + place.position + place.size / 3, 3000, '\0');
    tarnwick::fixtures::writeFile(made.damaged, bytes);
    return made;
  }();
  return source;
}

// A recording damaged late where only the decoder can tell, and its intact original: 40 s of 1080 x 1920 at 30 fps
// H.264 (libx264 -preset veryfast, a keyframe every 2 s), with the middle third of the P picture shown nearest 34 s
// XORed with random bytes. No byte of the noise comes out below 4, so it makes no run of zeros the packet's own bytes
// would rule out: the decoder's words are the only evidence, and frame threads find the loss again on one thread.
// Made once and kept in the benchmark cache.
const LateDamageSource& lateNoiseSource() {
  static const LateDamageSource source = [] {
    const fs::path folder = fs::path(TARNWICK_BENCH_CACHE_DIR) / "late-noise";
    LateDamageSource made{folder / "intact.mp4", folder / "damaged.mp4", 34};
    std::error_code error;
    if (fs::exists(made.damaged, error)) return made;
    fs::create_directories(folder);
    runMeasured({ffmpegCommand(), "-y", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=1080x1920:rate=30",
                 "-t", "40", "-c:v", "libx264", "-preset", "veryfast", "-g", "60", "-pix_fmt", "yuv420p",
                 made.intact.string()});
    const PicturePlace place = pictureNear(made.intact, made.damagedAt, 6000);
    made.damagedAt = place.shown;
    std::string bytes = tarnwick::fixtures::readFile(made.intact);
    std::mt19937 random(11);
    for (std::int64_t i = place.size / 3; place.position > 0 && i < 2 * place.size / 3; ++i) {
      auto& byte = reinterpret_cast<unsigned char&>(bytes[static_cast<std::size_t>(place.position + i)]);
      unsigned char noised = byte;
      while (noised == byte || noised < 4) noised = static_cast<unsigned char>(byte ^ (random() & 0xFF));
      byte = noised;
    }
    tarnwick::fixtures::writeFile(made.damaged, bytes);
    return made;
  }();
  return source;
}

// Idle and with every core busy, the intact file and the damaged one; each run is minutes long.
void lateDamageRuns(benchmark::internal::Benchmark* runs) {
  runs->ArgNames({"busy", "damaged"})
      ->Args({0, 0})
      ->Args({0, 1})
      ->Args({1, 0})
      ->Args({1, 1})
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

// One style_video call through the real executable, as a host makes it: server start to answer. For a damaged
// source the counter `named_damage` is 1 for a failure that names the damage and is not retryable.
void serveLateCall(benchmark::State& state, const tarnwick::json::Json& arguments, bool damaged) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    tarnwick::testing::McpProcess server({"TARNWICK_MCP_NO_ANALYTICS=1"}, {}, tarnwick::bench::serverExecutable());
    server.initialize();
    const auto result = server.callTool(1, "style_video", arguments, std::chrono::minutes(20));
    ChildFigures figures;
    figures.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const tarnwick::json::Json envelope = tarnwick::testing::McpProcess::envelopeOf(result);
    if (damaged) {
      const std::string message = envelope.value("error", tarnwick::json::Json::object()).value("message", "");
      const bool named = !envelope.value("ok", true) && message.find(" is damaged at ") != std::string::npos &&
                         !envelope["error"].value("retryable", true);
      state.counters["named_damage"] = named ? 1 : 0;
      if (!named) state.SetLabel(envelope.dump());
    } else if (!envelope.value("ok", false)) {
      return state.SkipWithError(envelope.dump().c_str());
    }
    server.closeInput();
    server.waitForExit(std::chrono::seconds(30));
    if (const auto& usage = server.resourceUsage()) figures.take(*usage);
    report(state, figures);
  }
}

// One render through tools/render_video, in a process of its own: the render without the server and its worker.
// The damaged render exits with its failure; `failed` counts it.
void renderLate(benchmark::State& state, const std::vector<std::string>& command, bool damaged) {
  for (auto _ : state) {
    const ChildFigures figures = runMeasured(command, true);
    if (!damaged && !figures.ok) return state.SkipWithError("render_video failed");
    state.counters["failed"] = figures.ok ? 0 : 1;
    report(state, figures);
  }
}

// The damaged recording's verdict against the intact render reaching the same point (a trim ending at the damaged
// picture), through the real executable as a host calls style_video: server start to answer. 9:16 at 1080 px, the
// default look. Arguments: cores held busy (every core: all of them); the damaged file (1) or the intact one (0).
void BM_ServerLateDamage(benchmark::State& state) {
  if (ffmpegCommand().empty()) return state.SkipWithError("the ffmpeg command is not installed");
  const LateDamageSource& source = lateDamageSource();
  const tarnwick::bench::CpuSpinners busy(state.range(0) != 0 ? tarnwick::bench::coreCount() : 0);
  const bool damaged = state.range(1) != 0;
  tarnwick::json::Json arguments = {{"source_path", (damaged ? source.damaged : source.intact).string()},
                                    {"aspect_ratio", "9:16"},
                                    {"max_dimension", 1080},
                                    {"output_path", (workFolder() / "late.mp4").string()}};
  if (!damaged) arguments["trim_end"] = source.damagedAt;
  serveLateCall(state, arguments, damaged);
}
BENCHMARK(BM_ServerLateDamage)->Apply(lateDamageRuns);

// The same pair in a process of its own, through tools/render_video.
void BM_StyledVideoLateDamage(benchmark::State& state) {
  if (ffmpegCommand().empty()) return state.SkipWithError("the ffmpeg command is not installed");
  const LateDamageSource& source = lateDamageSource();
  const tarnwick::bench::CpuSpinners busy(state.range(0) != 0 ? tarnwick::bench::coreCount() : 0);
  const bool damaged = state.range(1) != 0;
  std::vector<std::string> command{std::string(TARNWICK_TOOLS_DIR) + "/render_video",
                                   (damaged ? source.damaged : source.intact).string(),
                                   (workFolder() / "late-in-process.mp4").string(), "--aspect", "9:16",
                                   "--max-dimension", "1080"};
  if (!damaged) command.insert(command.end(), {"--trim-end", std::to_string(source.damagedAt)});
  renderLate(state, command, damaged);
}
BENCHMARK(BM_StyledVideoLateDamage)->Apply(lateDamageRuns);

// A trim from near the start of a recording whose late damage only the decoder tells: the reading again on one
// thread that names it costs a group, not the trim. Against the intact render reaching the same point. 9:16 at
// 1080 px, the default look. Argument: the damaged file (1) or the intact one (0).
constexpr double kLateNoiseTrimStart = 1.0;

void lateNoiseRuns(benchmark::internal::Benchmark* runs) {
  runs->ArgName("damaged")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

void BM_ServerLateNoiseTrimmedEarly(benchmark::State& state) {
  if (ffmpegCommand().empty()) return state.SkipWithError("the ffmpeg command is not installed");
  const LateDamageSource& source = lateNoiseSource();
  const bool damaged = state.range(0) != 0;
  tarnwick::json::Json arguments = {{"source_path", (damaged ? source.damaged : source.intact).string()},
                                    {"aspect_ratio", "9:16"},
                                    {"max_dimension", 1080},
                                    {"trim_start", kLateNoiseTrimStart},
                                    {"output_path", (workFolder() / "late-noise.mp4").string()}};
  if (!damaged) arguments["trim_end"] = source.damagedAt;
  serveLateCall(state, arguments, damaged);
}
BENCHMARK(BM_ServerLateNoiseTrimmedEarly)->Apply(lateNoiseRuns);

void BM_StyledVideoLateNoiseTrimmedEarly(benchmark::State& state) {
  if (ffmpegCommand().empty()) return state.SkipWithError("the ffmpeg command is not installed");
  const LateDamageSource& source = lateNoiseSource();
  const bool damaged = state.range(0) != 0;
  std::vector<std::string> command{std::string(TARNWICK_TOOLS_DIR) + "/render_video",
                                   (damaged ? source.damaged : source.intact).string(),
                                   (workFolder() / "late-noise-in-process.mp4").string(), "--aspect", "9:16",
                                   "--max-dimension", "1080", "--trim-start", std::to_string(kLateNoiseTrimStart)};
  if (!damaged) command.insert(command.end(), {"--trim-end", std::to_string(source.damagedAt)});
  renderLate(state, command, damaged);
}
BENCHMARK(BM_StyledVideoLateNoiseTrimmedEarly)->Apply(lateNoiseRuns);

// From exec to the initialize answer on standard output.
void BM_ServerStartToInitialize(benchmark::State& state) {
  const std::string server = TARNWICK_MCP_EXECUTABLE;
  const std::string request =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
      R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
      "\n";
  for (auto _ : state) {
    int input[2], output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) return state.SkipWithError("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(server.c_str()), nullptr};
    setenv("TARNWICK_MCP_NO_ANALYTICS", "1", 1);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    if (spawned != 0) {
      close(input[1]);
      close(output[0]);
      return state.SkipWithError("spawn");
    }
    (void)!write(input[1], request.data(), request.size());
    std::string answer;
    char buffer[4096];
    struct pollfd readable {output[0], POLLIN, 0};
    while (answer.find('\n') == std::string::npos && poll(&readable, 1, 10000) > 0) {
      const ssize_t got = read(output[0], buffer, sizeof buffer);
      if (got <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(got));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(input[1]);  // end of input ends the server
    close(output[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_ServerStartToInitialize)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
