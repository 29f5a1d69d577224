#include "platform/video/container_account.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/video/tick_math.h"
#include "tests/helpers/damage_corpus.h"
#include "tests/helpers/scratch_folder.h"
#include "tests/helpers/video_fixtures.h"
#include "tests/helpers/video_remux.h"

namespace tarnwick::video {
namespace {

namespace fs = std::filesystem;

// Where each packet read through a whole file says data is missing before it, in seconds.
std::vector<double> missingStarts(const fs::path& path) {
  InputFormatPtr format = openInputFile(path.string());
  const AVStream& stream = *format->streams[0];
  ContainerAccount account(*format, stream, path.string());
  std::vector<double> starts;
  PacketPtr packet = makePacket();
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    if (const std::optional<std::int64_t> missing = account.notePacket(*packet)) {
      starts.push_back(static_cast<double>(*missing) * av_q2d(stream.time_base));
    }
    av_packet_unref(packet.get());
  }
  return starts;
}

// The file with the `n`th box of `type` (from 1) renamed, as a tool that drops a box leaves it.
std::string withBoxRenamed(std::string bytes, const std::string& type, int n, const std::string& to) {
  std::size_t at = 0;
  for (int found = 0; found < n; ++found) {
    at = bytes.find(type, found == 0 ? 0 : at + 4);
    if (at == std::string::npos) throw std::runtime_error("no such box");
  }
  bytes.replace(at, 4, to);
  return bytes;
}

// The same with the box's contents zeroed, its header kept.
std::string withBoxZeroed(std::string bytes, const std::string& type, int n) {
  const std::string renamed = withBoxRenamed(bytes, type, n, "????");
  const std::size_t at = renamed.find("????");
  std::uint32_t size = 0;
  for (std::size_t i = at - 4; i < at; ++i) size = size << 8 | static_cast<unsigned char>(bytes[i]);
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4), bytes.begin() + static_cast<std::ptrdiff_t>(at - 4 + size),
            '\0');
  return bytes;
}

TEST(ContainerAccount, AFragmentLostFromAnMp4IsWhereItsSamplesWouldStart) {
  fixtures::ScratchFolder scratch("tarnwick-container-account-");
  const fs::path plain = scratch / "plain.mp4", fragmented = scratch / "fragmented.mp4";
  fixtures::writeVideoFixture(plain, {.frameTimes = fixtures::regularFrameTimes(90, 30), .keyframeInterval = 30,
                                      .bFrames = 2});
  fixtures::remuxVideoFixture(plain, fragmented, {.muxerOptions = {{"movflags", "frag_keyframe+empty_moov"}}});
  EXPECT_FALSE(mp4HasMovieFragments(plain.string()));
  EXPECT_TRUE(mp4HasMovieFragments(fragmented.string()));

  struct Case {
    const char* name;
    std::string bytes;
    std::vector<double> missing;
  };
  const std::string bytes = fixtures::readFile(fragmented);
  // Fragments start at keyframes in decoding order; with two B-frames the first one holds frames to 31/30 s.
  const double lostFrom = 32 / 30.0;
  const Case cases[] = {
      {"intact", bytes, {}},
      {"the second fragment's box renamed", withBoxRenamed(bytes, "moof", 2, "free"), {lostFrom}},
      {"the second fragment's box zeroed", withBoxZeroed(bytes, "moof", 2), {lostFrom}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path copy = scratch / "copy.mp4";
    fixtures::writeFile(copy, c.bytes);
    const std::vector<double> starts = missingStarts(copy);
    ASSERT_EQ(starts.size(), c.missing.size());
    for (std::size_t i = 0; i < starts.size(); ++i) EXPECT_NEAR(starts[i], c.missing[i], 1e-3);
  }
  EXPECT_TRUE(missingStarts(plain).empty());
}

TEST(ContainerAccount, AMatroskaFileIsCutShortOnlyWhenItsFramesStopBeforeItsDeclaredEnd) {
  fixtures::ScratchFolder scratch("tarnwick-container-account-");
  const fs::path encoded = scratch / "clip.mp4", remuxed = scratch / "clip.mkv", cut = scratch / "cut.mkv";
  fixtures::writeVideoFixture(encoded, {.frameTimes = fixtures::regularFrameTimes(60, 30)});
  fixtures::remuxVideoFixture(encoded, remuxed);
  const std::string bytes = fixtures::readFile(remuxed);
  fixtures::writeFile(cut, bytes.substr(0, bytes.size() - 1));  // the index at the end loses its last byte
  InputFormatPtr format = openInputFile(cut.string());
  const AVStream& stream = *format->streams[0];
  ContainerAccount account(*format, stream, cut.string());
  ASSERT_TRUE(account.segmentCut());
  EXPECT_FALSE(account.indexTrustworthy());
  const auto ticks = [&](double seconds) { return std::llround(seconds / av_q2d(stream.time_base)); };
  const std::int64_t step = ticks(1 / 30.0);
  struct Case {
    const char* name;
    double dataEnd;
    bool endedEarly;
    std::optional<std::string> says;
  };
  const Case cases[] = {
      {"every frame read", 2.0, false, std::nullopt},
      {"the last frame's end rounded", 2.0 - 1 / 90.0, false, std::nullopt},
      {"frames missing at the end", 1.5, false, "ends at 1.50 s, before the 2.00 s its header declares"},
      // The element after the last frame (the index) is what was cut.
      {"the demuxer stopped inside an element", 2.0, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<LostStretch> lost = account.cutShortStretch(ticks(c.dataEnd), c.endedEarly, step);
    ASSERT_EQ(lost.has_value(), c.says.has_value()) << (lost ? lost->text : "");
    if (lost) {
      EXPECT_NE(lost->text.find(*c.says), std::string::npos) << lost->text;
    }
  }
}

}  // namespace
}  // namespace tarnwick::video
