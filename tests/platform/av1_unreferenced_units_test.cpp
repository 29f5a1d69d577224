// Which AV1 units no later frame can refer to, read from their own frame headers, against FFmpeg's trace of the same
// headers (the trace_headers bitstream filter), over the encoders' usual layouts and screen content tools. A unit
// cut short is never one: what a broken header would say is never trusted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/subprocess/child_process.h"
#include "platform/video/av1_unreferenced_units.h"
#include "platform/video/ffmpeg_support.h"
#include "tests/helpers/scratch_folder.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::string runFfmpeg(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"-hide_banner", "-y"});
  subprocess::SpawnOptions options;
  options.executable = "ffmpeg";
  options.arguments = std::move(arguments);
  options.standardErrorIntoOutput = true;
  subprocess::ChildProcess ffmpeg(options);
  if (ffmpeg.wait(subprocess::Clock::now() + std::chrono::minutes(5)) != subprocess::WaitResult::exited ||
      !ffmpeg.exitStatus() || !ffmpeg.exitStatus()->succeeded()) {
    throw std::runtime_error("ffmpeg failed: " + ffmpeg.standardOutput());
  }
  return ffmpeg.standardOutput();
}

// Per packet, in file order, from the trace: whether its frames refresh no slot (none shows a frame decoded earlier,
// none carries a sequence header, at least one frame).
std::vector<bool> tracedUnreferenced(const fs::path& path) {
  std::istringstream trace(
      runFfmpeg({"-i", path.string(), "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"}));
  std::vector<bool> units;
  bool inPacket = false, frames = false, refreshing = false, keyFrame = false;
  const auto close = [&] {
    if (inPacket) units.push_back(frames && !refreshing);
  };
  for (std::string line; std::getline(trace, line);) {
    if (line.find("trace_headers") == std::string::npos) continue;
    if (line.find("] Packet: ") != std::string::npos) {
      close();
      inPacket = true;
      frames = refreshing = false;
    } else if (!inPacket) {
      continue;
    } else if (line.find("Sequence Header") != std::string::npos) {
      refreshing = true;
    } else if (line.find(" show_existing_frame ") != std::string::npos) {
      frames = true;
      if (line.ends_with("= 1")) refreshing = true;
    } else if (line.find(" refresh_frame_flags ") != std::string::npos) {
      if (!line.ends_with("= 0")) refreshing = true;
    } else if (line.find(" frame_type ") != std::string::npos) {
      keyFrame = line.ends_with("= 0");
      if (line.ends_with("= 3")) refreshing = true;  // a switch frame refreshes every slot without the field
    } else if (line.find(" show_frame ") != std::string::npos) {
      if (keyFrame && line.ends_with("= 1")) refreshing = true;  // and so does a shown key frame
    }
  }
  close();
  return units;
}

TEST(Av1UnreferencedUnits, TellsTheUnitsWhoseFramesRefreshNoSlotAsTheFormatsOwnTraceDoes) {
  struct Case {
    const char* name;
    std::vector<std::string> encoder;
  };
  const std::vector<Case> cases = {
      {"SVT-AV1, mini-GOPs of 16", {"-c:v", "libsvtav1", "-preset", "12"}},
      {"SVT-AV1, screen content tools on", {"-c:v", "libsvtav1", "-preset", "12", "-svtav1-params", "scm=1"}},
      {"libaom", {"-c:v", "libaom-av1", "-cpu-used", "8", "-lag-in-frames", "19"}},
      {"libaom, screen content", {"-c:v", "libaom-av1", "-cpu-used", "8", "-tune-content", "screen"}},
  };
  const fixtures::ScratchFolder scratch("tarnwick-av1-units-");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = scratch / "units.mkv";
    std::vector<std::string> arguments = {"-f", "lavfi", "-i", "testsrc2=s=192x128:r=30:d=3", "-g", "45"};
    arguments.insert(arguments.end(), c.encoder.begin(), c.encoder.end());
    arguments.insert(arguments.end(), {"-pix_fmt", "yuv420p", path.string()});
    runFfmpeg(arguments);
    const std::vector<bool> traced = tracedUnreferenced(path);

    const video::InputFormatPtr input = video::openInputFile(path.string());
    const AVCodecParameters& parameters = *input->streams[0]->codecpar;
    video::Av1UnreferencedUnits units(
        std::span<const std::uint8_t>(parameters.extradata, static_cast<std::size_t>(parameters.extradata_size)));
    std::vector<bool> read;
    std::size_t cutShortPassed = 0;
    const video::PacketPtr packet = video::makePacket();
    while (av_read_frame(input.get(), packet.get()) >= 0) {
      const std::span<const std::uint8_t> unit(packet->data, static_cast<std::size_t>(packet->size));
      read.push_back(units.unreferenced(unit));
      for (std::size_t keep : {unit.size() / 2, unit.size() - 1}) {
        if (keep > 0 && units.unreferenced(unit.first(keep))) ++cutShortPassed;
      }
      av_packet_unref(packet.get());
    }
    EXPECT_EQ(read, traced);
    EXPECT_GE(std::count(read.begin(), read.end(), true), 1);
    EXPECT_EQ(cutShortPassed, 0u);
  }
}

}  // namespace
}  // namespace tarnwick
