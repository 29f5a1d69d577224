// Transport streams in the three packet sizes recorders write: plain 188-byte packets, Blu-ray's 192 (a 4-byte
// time code before each) and broadcast captures' 204 (16 bytes of Reed-Solomon parity after each). Whole, each
// reads and samples as the plain stream does; with a picture's packets lost, or one packet from inside a
// picture, each fails at that picture's own time.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/video/media_framework_error.h"
#include "platform/video/video_frame_reader.h"
#include "platform/video/video_frame_sampler.h"
#include "tests/helpers/damage_corpus.h"
#include "tests/helpers/pixel_hash.h"
#include "tests/helpers/reader_runs.h"
#include "tests/helpers/scratch_folder.h"
#include "tests/helpers/video_fixtures.h"
#include "tests/helpers/video_remux.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPacket = 188;
// An error names its time to hundredths of a second.
constexpr double kNamedTime = 0.006;

using Answer = fixtures::ReaderAnswer;

Answer readEveryFrame(const fs::path& path) { return fixtures::readFrames(path); }

Answer sample(const fs::path& path, const std::vector<double>& times, double tolerance) {
  return fixtures::sampleFrames(path, times, tolerance);
}

std::optional<double> namedTime(const std::optional<std::string>& error) { return fixtures::damagedAtNamed(error); }

// A plain stream's packets in `size`-byte ones: a time code that counts up before each, or parity bytes (any
// bytes to a demuxer, which skips them) after each.
std::string repacked(const std::string& plain, std::size_t size) {
  std::mt19937 parity(204);
  std::string out;
  std::uint32_t clock = 0;
  for (std::size_t at = 0; at + kPacket <= plain.size(); at += kPacket) {
    if (size == 192) {
      clock += 1000;
      for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(clock >> shift & 0x3F));
    }
    out.append(plain, at, kPacket);
    if (size == 204) {
      for (int i = 0; i < 16; ++i) out.push_back(static_cast<char>(parity() & 0xFF));
    }
  }
  return out;
}

enum class Lost { wholePicture, thirdPacket };

// The plain stream without packets of the first picture at or after `from` seconds that nothing refers to: all of
// them, or only the third. The time that picture was shown at, on the file's own timeline.
std::pair<std::string, double> withoutPictureData(const std::string& bytes, double from, Lost lostPart) {
  const auto timestamp = [](const unsigned char* at) {
    return (std::int64_t{at[0]} >> 1 & 7) << 30 | std::int64_t{at[1]} << 22 | (std::int64_t{at[2]} >> 1) << 15 |
           std::int64_t{at[3]} << 7 | std::int64_t{at[4]} >> 1;
  };
  std::string kept;
  std::optional<std::int64_t> first;
  std::optional<double> lost;
  bool dropping = false;
  int videoPid = -1, packetOfPicture = 0;
  for (std::size_t at = 0; at + kPacket <= bytes.size(); at += kPacket) {
    const auto* packet = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    const int pid = (packet[1] & 0x1F) << 8 | packet[2];
    const bool unitStart = packet[1] & 0x40;
    std::size_t payload = 4;
    if (packet[3] & 0x20) payload += 1 + packet[4];
    const unsigned char* pes = packet + payload;
    if (unitStart && payload + 19 < kPacket && pes[0] == 0 && pes[1] == 0 && pes[2] == 1 && pes[3] == 0xE0) {
      videoPid = pid;
      const std::int64_t pts = timestamp(pes + 9);
      if (!first) first = pts;
      const double shown = static_cast<double>(pts - *first) / 90000;
      // The first slice's header, after the access unit delimiter, says whether anything refers to the picture.
      bool unreferenced = false;
      for (std::size_t i = 9 + pes[8]; payload + i + 4 < kPacket; ++i) {
        if (pes[i] == 0 && pes[i + 1] == 0 && pes[i + 2] == 1 && (pes[i + 3] & 0x1F) == 1) {
          unreferenced = (pes[i + 3] & 0x60) == 0;
          break;
        }
      }
      dropping = !lost && shown >= from && unreferenced;
      if (dropping) lost = shown;
      packetOfPicture = 0;
    }
    if (pid == videoPid && dropping && (lostPart == Lost::wholePicture || ++packetOfPicture == 3)) continue;
    kept.append(bytes, at, kPacket);
  }
  if (!lost) throw std::runtime_error("no such picture");
  return {kept, *lost};
}

TEST(TransportPacketSizes, EverySizeReadsAsThePlainStreamWholeAndFailsAtTheLostPictureDamaged) {
  fixtures::ScratchFolder scratch("tarnwick-transport-sizes-");
  const fs::path encoded = scratch / "encoded.mp4", plain = scratch / "plain.ts";
  fixtures::writeVideoFixture(encoded, {.width = 240,
                                        .height = 320,
                                        .frameTimes = fixtures::regularFrameTimes(120, 30),
                                        .keyframeInterval = 30,
                                        .bFrames = 2,
                                        .movingTexture = true});
  fixtures::remuxVideoFixture(encoded, plain);
  const std::string plainBytes = fixtures::readFile(plain);
  const Answer expected = readEveryFrame(plain);
  ASSERT_FALSE(expected.error.has_value()) << *expected.error;
  ASSERT_EQ(expected.frames.size(), fixtures::decodeEveryFrame(plain).frames.size());
  const std::vector<double> times{0.25, 1.3, 2.05, 3.5};
  const Answer expectedSamples = sample(plain, times, 0.12);
  ASSERT_FALSE(expectedSamples.error.has_value()) << *expectedSamples.error;

  struct Loss {
    const char* name;
    Lost part;
  };
  for (const std::size_t size : {std::size_t{188}, std::size_t{192}, std::size_t{204}}) {
    SCOPED_TRACE(size);
    const fs::path whole = scratch / ("whole-" + std::to_string(size) + ".ts");
    fixtures::writeFile(whole, size == kPacket ? plainBytes : repacked(plainBytes, size));
    const Answer reading = readEveryFrame(whole);
    ASSERT_FALSE(reading.error.has_value()) << *reading.error;
    EXPECT_EQ(reading.frames, expected.frames);
    const Answer samples = sample(whole, times, 0.12);
    ASSERT_FALSE(samples.error.has_value()) << *samples.error;
    EXPECT_EQ(samples.frames, expectedSamples.frames);

    for (const Loss& loss : {Loss{"a picture's packets lost", Lost::wholePicture}, Loss{"one packet of a picture lost", Lost::thirdPacket}}) {
      SCOPED_TRACE(loss.name);
      const auto [bytes, lost] = withoutPictureData(plainBytes, 2.1, loss.part);
      const fs::path damaged = scratch / ("damaged-" + std::to_string(size) + ".ts");
      fixtures::writeFile(damaged, size == kPacket ? bytes : repacked(bytes, size));
      const Answer damagedReading = readEveryFrame(damaged);
      ASSERT_TRUE(namedTime(damagedReading.error).has_value()) << damagedReading.error.value_or("no error");
      EXPECT_NEAR(*namedTime(damagedReading.error), lost, kNamedTime) << *damagedReading.error;
      const Answer damagedSample = sample(damaged, {lost}, 1e-4);
      ASSERT_TRUE(namedTime(damagedSample.error).has_value()) << damagedSample.error.value_or("no error");
      EXPECT_NEAR(*namedTime(damagedSample.error), lost, kNamedTime) << *damagedSample.error;
    }
  }
}

}  // namespace
}  // namespace tarnwick
