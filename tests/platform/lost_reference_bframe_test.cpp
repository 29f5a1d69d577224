// A lost B-frame that later pictures refer to (x264's B-pyramid makes one of every three B-frames such a
// reference) spoils the frames decoded after it, and some of those are shown before it. Whatever tells of the
// loss (a fragment missing from an MP4, a transport stream's packets dropped), the reader and the sampler fail at
// the first frame a plain decode of the copy gets wrong, and every frame they do give is the original's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/video/ffmpeg_support.h"
#include "platform/video/picture_units.h"
#include "tests/helpers/damage_corpus.h"
#include "tests/helpers/reader_runs.h"
#include "tests/helpers/scratch_folder.h"
#include "tests/helpers/video_fixtures.h"
#include "tests/helpers/video_remux.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

constexpr double kFrameStep = 1 / 30.0;
constexpr double kNamedTime = 0.006;  // an error names its time to hundredths of a second

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// One packet of the video stream as the demuxer gives it, with what its bitstream says of it.
struct PacketFacts {
  std::int64_t position = -1;
  double time = 0;
  bool key = false;
  bool reference = true;
};

std::vector<PacketFacts> videoPackets(const fs::path& path) {
  video::InputFormatPtr format = video::openInputFile(path.string());
  const AVStream& stream = *format->streams[0];
  video::PictureUnits units(stream.codecpar->codec_id,
                            std::span<const std::uint8_t>(stream.codecpar->extradata,
                                                          static_cast<std::size_t>(stream.codecpar->extradata_size)));
  std::vector<PacketFacts> packets;
  video::PacketPtr packet = video::makePacket();
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    if (packet->stream_index == 0) {
      const bool key = packet->flags & AV_PKT_FLAG_KEY;
      const video::PictureFacts facts =
          units.read(std::span<const std::uint8_t>(packet->data, static_cast<std::size_t>(packet->size)), key);
      packets.push_back({packet->pos, static_cast<double>(packet->pts) * av_q2d(stream.time_base) -
                                          video::timelineOrigin(*format),
                         key, facts.reference});
    }
    av_packet_unref(packet.get());
  }
  return packets;
}

// The reference B-frame nearest `near`: a reference picture decoded right before one shown earlier.
std::size_t referenceBFrameNear(const std::vector<PacketFacts>& packets, double near) {
  std::optional<std::size_t> best;
  for (std::size_t i = 1; i + 1 < packets.size(); ++i) {
    const bool bFrame = packets[i].time < packets[i - 1].time;
    if (!packets[i].key && packets[i].reference && bFrame && packets[i + 1].time < packets[i].time &&
        (!best || std::abs(packets[i].time - near) < std::abs(packets[*best].time - near))) {
      best = i;
    }
  }
  if (!best) throw std::runtime_error("no reference B-frame in the fixture");
  return *best;
}

// A fragmented MP4 with its fragment that holds the packet at `position` hidden (its moof renamed free).
void hideFragmentHolding(const fs::path& from, const fs::path& to, std::int64_t position) {
  std::string bytes = readBytes(from);
  const std::size_t moof = bytes.rfind("moof", static_cast<std::size_t>(position));
  ASSERT_NE(moof, std::string::npos);
  bytes.replace(moof, 4, "free");
  writeBytes(to, bytes);
}

// A transport stream without the 188-byte packets that carry the video frame whose PES starts at `position`.
void dropTransportPackets(const fs::path& from, const fs::path& to, std::int64_t position) {
  constexpr std::size_t kPacket = 188;
  const std::string bytes = readBytes(from);
  const auto pid = [&](std::size_t at) { return (static_cast<std::uint8_t>(bytes[at + 1]) & 0x1f) << 8 |
                                                static_cast<std::uint8_t>(bytes[at + 2]); };
  const auto unitStart = [&](std::size_t at) { return (static_cast<std::uint8_t>(bytes[at + 1]) & 0x40) != 0; };
  const auto first = static_cast<std::size_t>(position);
  ASSERT_EQ(first % kPacket, 0u);
  ASSERT_TRUE(unitStart(first));
  const int video = pid(first);
  std::string kept = bytes.substr(0, first);
  bool inFrame = true;
  for (std::size_t at = first; at + kPacket <= bytes.size(); at += kPacket) {
    if (pid(at) == video && at != first && unitStart(at)) inFrame = false;
    if (inFrame && pid(at) == video) continue;
    kept.append(bytes, at, kPacket);
  }
  writeBytes(to, kept);
}

using Shown = fixtures::ShownFrame;
using Answer = fixtures::ReaderAnswer;

// A success gives the original's pixels at every time it gives; a failure names a time no later than the first
// lost frame.
void expectFaithful(const Answer& run, const Answer& original, double firstLost, const std::string& what) {
  SCOPED_TRACE(what);
  if (run.error) {
    const std::optional<double> named = fixtures::damagedAtNamed(run.error);
    ASSERT_TRUE(named.has_value()) << *run.error;
    EXPECT_LE(*named, firstLost + kNamedTime) << *run.error;
    EXPECT_GE(*named, firstLost - 2 * kFrameStep) << *run.error;
    return;
  }
  for (const Shown& frame : run.frames) {
    const auto same = std::ranges::find_if(original.frames, [&](const Shown& whole) {
      return std::abs(whole.time - frame.time) < 1e-6;
    });
    ASSERT_NE(same, original.frames.end()) << "a frame at " << frame.time << " s the original lacks";
    EXPECT_EQ(same->pixels, frame.pixels) << "the frame at " << frame.time << " s is not the original's";
  }
}

struct Shape {
  const char* name;
  const char* extension;
  std::vector<std::pair<std::string, std::string>> muxerOptions;
  void (*damage)(const fs::path&, const fs::path&, std::int64_t);
};

TEST(LostReferenceBFrame, SpoilsTheFramesDecodedAfterItThatAreShownBeforeIt) {
  fixtures::ScratchFolder folder("tarnwick-lost-ref-b-");
  const fs::path plain = folder.path() / "plain.mp4";
  fixtures::VideoFixtureRecipe spec;
  spec.width = 240;
  spec.height = 528;
  spec.frameTimes = fixtures::regularFrameTimes(120, 30);
  spec.keyframeInterval = 120;
  spec.bFrames = 3;
  spec.movingTexture = true;
  fixtures::writeVideoFixture(plain, spec);

  const std::vector<Shape> shapes = {
      {"fragment per frame", ".mp4", {{"movflags", "frag_every_frame+empty_moov+default_base_moof"}},
       hideFragmentHolding},
      {"transport stream", ".ts", {}, dropTransportPackets},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const fs::path original = folder.path() / (std::string("original") + shape.extension);
    const fs::path copy = folder.path() / (std::string("copy") + shape.extension);
    fixtures::remuxVideoFixture(plain, original, {.muxerOptions = shape.muxerOptions});
    const std::vector<PacketFacts> packets = videoPackets(original);
    const std::size_t lost = referenceBFrameNear(packets, 1.333);
    shape.damage(original, copy, packets[lost].position);
    const double firstLost = fixtures::firstLostFrame(original, copy);
    // The frame decoded right after the lost one is shown before it, and it is what the loss first spoils.
    ASSERT_LT(firstLost, packets[lost].time - kFrameStep / 2);

    const Answer whole = fixtures::readFrames(original, std::nullopt, 1);
    ASSERT_FALSE(whole.error.has_value()) << *whole.error;
    for (const int threads : {1, 2}) {
      SCOPED_TRACE(std::to_string(threads) + " decoder threads");
      const Answer damaged = fixtures::readFrames(copy, std::nullopt, threads);
      ASSERT_TRUE(damaged.error.has_value());
      expectFaithful(damaged, whole, firstLost, "the whole file");
      // Trims that end on each frame decoded after the loss, up to the next reference.
      for (std::size_t i = lost + 1; i < lost + 4 && i < packets.size(); ++i) {
        const video::TimeSpan range{1.0, packets[i].time + 0.01};
        expectFaithful(fixtures::readFrames(copy, range, threads), whole, firstLost,
                       "trim 1.00 - " + std::to_string(range.end) + " s");
      }
    }
    expectFaithful(fixtures::sampleFrames(copy, {firstLost}, 0.12), whole, firstLost, "a sample at the first lost frame");
  }
}

}  // namespace
}  // namespace tarnwick
