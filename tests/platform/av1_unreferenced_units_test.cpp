// Which AV1 units no later frame can refer to, read from their own frame headers, against FFmpeg's trace of the same
// headers (the trace_headers bitstream filter), over the encoders' usual layouts and screen content tools. A unit
// cut short is never one: what a broken header would say is never trusted.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/subprocess/child_process.h"
#include "platform/video/av1_obus.h"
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
      units.noteUnit(unit);
      av_packet_unref(packet.get());
    }
    EXPECT_EQ(read, traced);
    EXPECT_GE(std::count(read.begin(), read.end(), true), 1);
    EXPECT_EQ(cutShortPassed, 0u);
  }
}


// Bits most significant first, as AV1 headers are read; the bytes padded past the fields the reader takes.
class BitWriter {
 public:
  void put(std::uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i, ++bits_) {
      if (bits_ % 8 == 0) bytes_.push_back(0);
      if (value >> i & 1) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> bits_ % 8);
    }
  }
  Bytes padded(std::uint8_t filler) const {
    Bytes bytes = bytes_;
    bytes.resize(bytes.size() + 8, filler);
    return bytes;
  }

 private:
  Bytes bytes_;
  int bits_ = 0;
};

Bytes obu(int type, const Bytes& payload) {
  Bytes bytes = {static_cast<std::uint8_t>(type << 3 | 0x02), static_cast<std::uint8_t>(payload.size())};
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

// A sequence header with order hints of `orderHintBits` (0: none), and with a timing_info whose
// num_ticks_per_picture_minus_1 opens with `tickZeros` zeros when there are any.
Bytes sequenceHeader(int orderHintBits, int tickZeros = 0) {
  BitWriter bits;
  bits.put(0, 5);  // seq_profile, still_picture, reduced_still_picture_header
  bits.put(tickZeros > 0, 1);
  if (tickZeros > 0) {
    bits.put(1, 32);  // num_units_in_display_tick
    bits.put(30, 32);  // time_scale
    bits.put(1, 1);  // equal_picture_interval
    bits.put(0, tickZeros);
    bits.put(1, 1);
    bits.put(0, std::min(tickZeros, 31));
    bits.put(0, 1);  // decoder_model_info_present_flag
  }
  bits.put(0, 1 + 5 + 12 + 5);  // initial_display_delay_present_flag, one operating point of level 0
  bits.put(0xff, 4 + 4);        // frame_width_bits_minus_1, frame_height_bits_minus_1
  bits.put(0xffff'ffff, 16 + 16);  // max_frame_width_minus_1, max_frame_height_minus_1
  bits.put(0, 1 + 7);  // frame_id_numbers_present_flag, coding tools
  bits.put(orderHintBits > 0, 1);
  if (orderHintBits > 0) bits.put(0, 2);
  bits.put(0, 2);  // seq_choose_screen_content_tools, seq_force_screen_content_tools
  if (orderHintBits > 0) bits.put(static_cast<std::uint64_t>(orderHintBits - 1), 3);
  return obu(video::av1::kSequenceHeaderObu, bits.padded(0));
}

// A temporal unit of one shown inter frame that refreshes no slot, laid out for order hints of `orderHintBits`.
// Ones follow refresh_frame_flags, so a reading from another place finds slots refreshed.
Bytes unreferencedFrame(int orderHintBits) {
  BitWriter bits;
  bits.put(0b0011, 4);  // show_existing_frame, frame_type (inter), show_frame
  bits.put(0, 3);       // error_resilient_mode, disable_cdf_update, frame_size_override_flag
  bits.put(5, orderHintBits);
  bits.put(0, 3 + 8);  // primary_ref_frame, refresh_frame_flags
  Bytes unit = {0x12, 0x00};  // a temporal delimiter
  const Bytes frame = obu(video::av1::kFrameObu, bits.padded(0xff));
  unit.insert(unit.end(), frame.begin(), frame.end());
  return unit;
}

// The layout a frame header is read with is the last sequence header given to the decoder, whichever unit carried
// it; none is known after a seek until one is given, but at the stream's start, where the extradata's holds, and none
// after a sequence header read only in part.
TEST(Av1UnreferencedUnits, ReadsFrameHeadersWithTheLayoutOfTheSequenceHeaderGivenLast) {
  struct Step {
    enum Kind { given, seek, seekToStart } kind;
    Bytes unit{};
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int frameOrderHintBits;
    bool unreferenced;
  };
  const std::vector<Case> cases = {
      {"the extradata's layout", {}, 7, true},
      {"a layout given in a unit", {{Step::given, sequenceHeader(0)}}, 0, true},
      {"a frame of the layout before one given", {{Step::given, sequenceHeader(0)}}, 7, false},
      {"a timing_info read past", {{Step::given, sequenceHeader(0)}, {Step::given, sequenceHeader(7, 3)}}, 7, true},
      {"a timing_info whose uvlc runs past what is read", {{Step::given, sequenceHeader(7, 40)}}, 7, false},
      {"after a seek", {{Step::seek}}, 7, false},
      {"a layout given after a seek", {{Step::seek}, {Step::given, sequenceHeader(0)}}, 0, true},
      {"after a seek to the stream's start", {{Step::given, sequenceHeader(0)}, {Step::seekToStart}}, 7, true},
  };
  const Bytes extradata = sequenceHeader(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    video::Av1UnreferencedUnits units(extradata);
    for (const Step& step : c.steps) {
      if (step.kind == Step::given) units.noteUnit(step.unit);
      if (step.kind != Step::given) units.noteSeek(step.kind == Step::seekToStart);
    }
    EXPECT_EQ(units.unreferenced(unreferencedFrame(c.frameOrderHintBits)), c.unreferenced);
  }
}

}  // namespace
}  // namespace tarnwick
