// A frame is handed on only once what could spoil it is in: the packet read after it (its time, the container's
// account) and, for a decoder whose words count for its group, the rest of the group. Small recordings damaged
// where only later data tells: trims that end on every frame from two before to two after the loss, and samples
// whose window starts there, on 1, 2 and 8 decoder threads, either answer exactly as the intact original does or
// fail naming a time at or before the first frame they need that a one-thread decode shows otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/video/container_account.h"
#include "platform/video/ffmpeg_support.h"
#include "tests/helpers/damage_corpus.h"
#include "tests/helpers/reader_runs.h"
#include "tests/helpers/scratch_folder.h"
#include "tests/helpers/video_fixtures.h"
#include "tests/helpers/video_probe.h"
#include "tests/helpers/video_remux.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

constexpr std::array kThreadCounts{1, 2, 8};
constexpr double kFrame = 1.0 / 30;
constexpr double kTolerance = 0.12;  // inspect_video's window around a sample
constexpr double kTrimLength = 0.3;
// A failure names its time in hundredths of a second: a frame's own time may print up to half of one later.
constexpr double kNamedPrecision = 0.005;

// The time a failure names: where the damage is, or where the data ends.
std::optional<double> namedTime(const std::optional<std::string>& error) {
  if (const std::optional<double> damaged = fixtures::damagedAtNamed(error)) return damaged;
  constexpr std::string_view kEndsAt = " ends at ";
  const std::size_t at = error ? error->find(kEndsAt) : std::string::npos;
  if (at == std::string::npos) return std::nullopt;
  return std::stod(error->substr(at + kEndsAt.size()));
}

// The times of the original's frames as the reader gives them, and which of them a one-thread decode of the damaged
// copy shows otherwise or lacks.
struct Oracle {
  std::vector<double> times;
  std::vector<bool> changed;

  Oracle(const fs::path& original, const fs::path& damaged) {
    const fixtures::ReaderAnswer read = fixtures::readFrames(original, std::nullopt, 1);
    const fixtures::JudgedDecode intact = fixtures::decodeEveryFrame(original);
    const fixtures::JudgedDecode judged = fixtures::decodeEveryFrame(damaged);
    EXPECT_FALSE(read.error) << *read.error;
    EXPECT_EQ(read.frames.size(), intact.frames.size());
    for (std::size_t i = 0; i < read.frames.size() && i < intact.frames.size(); ++i) {
      times.push_back(read.frames[i].time);
      changed.push_back(std::ranges::find(judged.frames, intact.frames[i]) == judged.frames.end());
    }
  }
  // The first changed frame among those shown from `from` (the one on screen there) to `to`.
  std::optional<double> firstChanged(double from, double to) const {
    for (std::size_t i = 0; i < times.size(); ++i) {
      const bool onScreenAtFrom = times[i] <= from && (i + 1 == times.size() || times[i + 1] > from);
      if ((onScreenAtFrom || times[i] > from) && times[i] <= to && changed[i]) return times[i];
    }
    return std::nullopt;
  }
  std::optional<double> firstChangedTime() const {
    for (std::size_t i = 0; i < times.size(); ++i) {
      if (changed[i]) return times[i];
    }
    return std::nullopt;
  }
};

// The frames a consumer of [from, to] shows.
std::vector<fixtures::ShownFrame> shownBetween(const fixtures::ReaderAnswer& answer, double from, double to) {
  std::vector<fixtures::ShownFrame> shown;
  for (std::size_t i = 0; i < answer.frames.size(); ++i) {
    const double time = answer.frames[i].time;
    const bool onScreenAtFrom = time <= from && (i + 1 == answer.frames.size() || answer.frames[i + 1].time > from);
    if ((onScreenAtFrom || time > from) && time <= to + 1e-6) shown.push_back(answer.frames[i]);
  }
  return shown;
}

// A call as a consumer makes it: what it answers for a file on some decoder threads, and the frames it shows.
struct Call {
  std::string name;
  std::function<fixtures::ReaderAnswer(const fs::path&, int)> run;
  std::function<std::vector<fixtures::ShownFrame>(const fixtures::ReaderAnswer&)> shown;
  // The frames it needs, from the one on screen at `from`: up to `to`, or for a sample up to the frame it answers.
  double from = 0;
  std::optional<double> to;
};

// Every trim ending on a frame from two before to two after `lossAt`, and every sample whose window starts there.
// `wordsForGroup`: the decoder's words count for the whole group they were logged in, so a call that needs no
// changed frame may still fail on the group's loss, naming a time at or before its first changed frame.
// `dataEndsThere`: the file is cut short there, so a call that starts past the first changed frame may fail naming
// it, though frames it shows arrived whole (a pyramid's B-frames decoded before the one the cut took).
void expectEvidenceBeforeHandOn(const fs::path& original, const fs::path& damaged, double lossAt, bool wordsForGroup,
                                double frame = kFrame, bool dataEndsThere = false) {
  const Oracle oracle(original, damaged);
  const std::optional<double> first = oracle.firstChangedTime();
  ASSERT_TRUE(first) << "the damage changes no frame";
  std::vector<Call> calls{{"the whole file", [](const fs::path& path, int threads) {
                             return fixtures::readFrames(path, std::nullopt, threads);
                           }, [](const fixtures::ReaderAnswer& answer) { return answer.frames; }, 0, 1e9}};
  for (int k = -2; k <= 2; ++k) {
    const double end = lossAt + k * frame + 0.01, start = end - kTrimLength;
    calls.push_back({"a trim " + std::to_string(start) + " - " + std::to_string(end) + " s",
                     [=](const fs::path& path, int threads) {
                       return fixtures::readFrames(path, video::TimeSpan{start, end}, threads);
                     },
                     [=](const fixtures::ReaderAnswer& answer) { return shownBetween(answer, start, end); }, start,
                     end});
    const double time = lossAt + k * frame + kTolerance - 0.005;
    calls.push_back({"a sample at " + std::to_string(time) + " s",
                     [=](const fs::path& path, int threads) {
                       return fixtures::sampleFrames(path, {time}, kTolerance, threads);
                     },
                     [](const fixtures::ReaderAnswer& answer) { return answer.frames; }, time - kTolerance,
                     std::nullopt});
  }
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    const fixtures::ReaderAnswer intact = call.run(original, 1);
    ASSERT_FALSE(intact.error) << *intact.error;
    ASSERT_FALSE(intact.frames.empty());
    const std::optional<double> spoilt = oracle.firstChanged(call.from, call.to.value_or(intact.frames.back().time));
    std::optional<fixtures::ReaderAnswer> seen;
    for (const int threads : kThreadCounts) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const fixtures::ReaderAnswer answer = call.run(damaged, threads);
      if (spoilt) {
        ASSERT_TRUE(answer.error) << "a call that needs a changed frame at " << *spoilt << " s succeeded";
        const std::optional<double> named = namedTime(answer.error);
        ASSERT_TRUE(named) << *answer.error;
        EXPECT_LE(*named, *spoilt + kNamedPrecision) << *answer.error;
      } else if (answer.error) {
        EXPECT_TRUE(wordsForGroup || (dataEndsThere && call.from > *first))
            << "a call clear of the damage failed: " << *answer.error;
        EXPECT_LE(namedTime(answer.error).value_or(1e9), *first + kNamedPrecision) << *answer.error;
      } else {
        EXPECT_EQ(call.shown(answer), call.shown(intact));
      }
      if (seen) {
        EXPECT_EQ(answer.error, seen->error) << "another answer on another thread count";
      }
      seen = answer;
    }
  }
}

// The packet shown at `seconds`.
fixtures::VideoPacket packetShownAt(const fs::path& path, double seconds) {
  const std::vector<fixtures::VideoPacket> packets = fixtures::videoPackets(path);
  const auto found = std::ranges::min_element(packets, {}, [&](const fixtures::VideoPacket& packet) {
    return std::abs(packet.shown - seconds);
  });
  EXPECT_NEAR(found->shown, seconds, 0.002);
  return *found;
}

fixtures::VideoFixtureRecipe movingPattern(int width, int height, int frames) {
  return {.width = width, .height = height, .frameTimes = fixtures::regularFrameTimes(frames, 30), .movingTexture = true};
}

// AV1 decoded by a decoder with threads of its own (dav1d): noise over the tiles of a frame in the middle of a group
// draws its complaint only a few units later, after that frame and the next have come out broken, so a trim ending
// on that frame is judged once dav1d has decoded on past it.
TEST(EvidenceBeforeHandOn, AV1DecodedOnPastTheLastFrameShown) {
  fixtures::ScratchFolder scratch{"tarnwick-evidence-av1-"};
  const fs::path original = scratch / "av1.mkv";
  fixtures::VideoFixtureRecipe spec = movingPattern(320, 576, 120);
  spec.encoder = "libaom-av1";
  spec.keyframeInterval = 30;
  spec.encoderOptions = {{"b", "400k"}, {"lag-in-frames", "16"}};
  fixtures::writeVideoFixture(original, spec);
  constexpr double kLossAt = 2.3;
  const fixtures::VideoPacket hit = packetShownAt(original, kLossAt);
  std::string bytes = fixtures::readFile(original);
  // The same noise every run (a linear congruential generator), over the frame's second half.
  std::uint32_t noise = 7;
  const auto from = static_cast<std::size_t>(hit.position) + static_cast<std::size_t>(hit.size) / 2;
  for (std::size_t i = from; i + 2 < static_cast<std::size_t>(hit.position + hit.size); ++i) {
    noise = (noise * 1103515245u + 12345u) & 0x7fffffffu;
    bytes[i] = static_cast<char>((noise >> 16) & 0xff);
  }
  const fs::path damaged = scratch / "noise.mkv";
  fixtures::writeFile(damaged, bytes);
  expectEvidenceBeforeHandOn(original, damaged, kLossAt, true);
}

// One SimpleBlock cut out of its Cluster, the sizes of the Cluster and the Segment left as written: the demuxer
// reads on without a word, the Cluster claiming the bytes after it, and only the times of the packets after it tell.
// The data runs on to the end its header declares, so the file is damaged where the frame went, not cut short; a
// trim from the next keyframe on answers as the original does.
TEST(EvidenceBeforeHandOn, BlockCutFromItsCluster) {
  struct Shape {
    const char* name;
    const char* file;
    std::string encoder;
    int frames;
    std::vector<std::pair<std::string, std::string>> options;
    // dav1d refuses the frames after the lost one, and its words count for their group from the clean start before.
    bool wordsForGroup = false;
  };
  std::vector<Shape> shapes{
      {"VP8 in WebM, in the last Cluster", "last.webm", "libvpx", 120,
       {{"auto-alt-ref", "1"}, {"lag-in-frames", "16"}, {"b", "400k"}}},
      {"VP8 in WebM, in a Cluster before another", "middle.webm", "libvpx", 150,
       {{"auto-alt-ref", "1"}, {"lag-in-frames", "16"}, {"b", "400k"}}}};
  shapes.push_back({"AV1 in Matroska", "av1.mkv", "libaom-av1", 150, {{"b", "400k"}, {"lag-in-frames", "16"}}, true});
  fixtures::ScratchFolder scratch{"tarnwick-evidence-block-"};
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const fs::path original = scratch / shape.file;
    fixtures::VideoFixtureRecipe spec = movingPattern(320, 576, shape.frames);
    spec.encoder = shape.encoder;
    spec.keyframeInterval = 60;
    spec.encoderOptions = shape.options;
    fixtures::writeVideoFixture(original, spec);
    constexpr double kLossAt = 3.0;
    const fixtures::VideoPacket lost = packetShownAt(original, kLossAt);
    ASSERT_FALSE(lost.key);
    std::string bytes = fixtures::readFile(original);
    // The block's element: its ID and size in front of the packet, whose track number, timestamp and flags (4 bytes)
    // come before its frame.
    const auto payload = static_cast<std::size_t>(lost.position);
    std::optional<std::size_t> element;
    for (std::size_t sizeLength = 1; sizeLength <= 8 && !element; ++sizeLength) {
      const std::size_t at = payload - sizeLength - 1;
      const auto size = static_cast<unsigned char>(bytes[at + 1]);
      if (static_cast<unsigned char>(bytes[at]) == 0xA3 && (size >> (8 - sizeLength)) == 1) element = at;
    }
    ASSERT_TRUE(element);
    bytes.erase(*element, payload + 4 + static_cast<std::size_t>(lost.size) - *element);
    const fs::path damaged = scratch / (std::string("cut ") + shape.file);
    fixtures::writeFile(damaged, bytes);
    expectEvidenceBeforeHandOn(original, damaged, kLossAt, shape.wordsForGroup);
    const fixtures::ReaderAnswer whole = fixtures::readFrames(damaged, std::nullopt, 1);
    ASSERT_TRUE(whole.error);
    if (shape.wordsForGroup) {
      EXPECT_LE(fixtures::damagedAtNamed(whole.error).value_or(1e9), kLossAt + kNamedPrecision) << *whole.error;
    } else {
      EXPECT_NEAR(fixtures::damagedAtNamed(whole.error).value_or(-1), kLossAt, kNamedPrecision) << *whole.error;
      EXPECT_NE(whole.error->find("missing from the middle"), std::string::npos) << *whole.error;
    }
    if (shape.frames * kFrame > 4.5) {
      const video::TimeSpan afterKey{4.05, 4.4};
      const fixtures::ReaderAnswer intact = fixtures::readFrames(original, afterKey, 1);
      ASSERT_FALSE(intact.error) << *intact.error;
      for (const int threads : kThreadCounts) {
        const fixtures::ReaderAnswer read = fixtures::readFrames(damaged, afterKey, threads);
        EXPECT_FALSE(read.error) << *read.error;
        EXPECT_EQ(shownBetween(read, afterKey.start, afterKey.end), shownBetween(intact, afterKey.start, afterKey.end));
      }
    }
  }
}

std::uint32_t readBig32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void writeBig32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 4; i-- > 0; value >>= 8) bytes[at + i] = static_cast<char>(value & 0xff);
}

std::uint32_t trackTimescale(const std::string& bytes) {
  const std::size_t mdhd = bytes.find("mdhd");
  EXPECT_NE(mdhd, std::string::npos);
  return readBig32(bytes, mdhd + (bytes[mdhd + 4] == 1 ? 24 : 16));
}

// The `tfdt` box of the last movie fragment that starts before `before`, in bytes.
std::optional<std::size_t> tfdtBefore(const std::string& bytes, std::size_t before) {
  std::optional<std::size_t> found;
  for (std::size_t at = 0; at + 8 <= bytes.size() && at < before;) {
    const std::size_t size = readBig32(bytes, at);
    if (size < 8) break;
    if (bytes.compare(at + 4, 4, "moof") == 0) {
      const std::size_t tfdt = bytes.find("tfdt", at);
      if (tfdt != std::string::npos && tfdt < at + size) found = tfdt - 4;
    }
    at += size;
  }
  return found;
}

// One fragment's decoding time (`tfdt`) moved half a second later, its number left in step: its slots stand empty
// like a pause in the recording until the fragment after it starts earlier again.
TEST(EvidenceBeforeHandOn, FragmentStartMovedLater) {
  struct Shape {
    const char* name;
    std::string encoder;
    int keyframeInterval;
    bool everyFrame;  // a fragment for each frame, else one for each keyframe
  };
  const std::vector<Shape> shapes{{"x264, a fragment a frame", "libx264", 60, true},
                                  {"x265, a fragment a keyframe", "libx265", 30, false}};
  fixtures::ScratchFolder scratch{"tarnwick-evidence-tfdt-"};
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const fs::path encoded = scratch / (shape.encoder + ".mp4");
    fixtures::VideoFixtureRecipe spec = movingPattern(320, 690, 150);
    spec.encoder = shape.encoder;
    spec.keyframeInterval = shape.keyframeInterval;
    spec.bFrames = 3;
    spec.fragmented = !shape.everyFrame;
    fixtures::writeVideoFixture(encoded, spec);
    fs::path original = encoded;
    if (shape.everyFrame) {
      original = scratch / (shape.encoder + " every frame.mp4");
      fixtures::remuxVideoFixture(encoded, original, {.muxerOptions = {{"movflags", "frag_every_frame+empty_moov"}}});
    }
    std::string bytes = fixtures::readFile(original);
    const std::uint32_t timescale = trackTimescale(bytes);
    // The first fragment whose first sample, in decoding order, is shown after 2 s.
    const std::vector<fixtures::VideoPacket> packets = fixtures::videoPackets(original);
    std::optional<fixtures::VideoPacket> first;
    for (std::size_t i = 1; i < packets.size() && !first; ++i) {
      const auto fragmentOf = [&](std::size_t j) { return tfdtBefore(bytes, static_cast<std::size_t>(packets[j].position)); };
      if (packets[i].shown > 2.0 && fragmentOf(i) != fragmentOf(i - 1)) first = packets[i];
    }
    ASSERT_TRUE(first);
    const std::size_t tfdt = *tfdtBefore(bytes, static_cast<std::size_t>(first->position));
    const std::size_t width = bytes[tfdt + 8] == 1 ? 8 : 4;
    std::uint64_t time = 0;
    for (std::size_t i = 0; i < width; ++i) time = time << 8 | static_cast<unsigned char>(bytes[tfdt + 12 + i]);
    time += timescale / 2;
    for (std::size_t i = width; i-- > 0; time >>= 8) bytes[tfdt + 12 + i] = static_cast<char>(time & 0xff);
    const fs::path damaged = scratch / ("moved " + original.filename().string());
    fixtures::writeFile(damaged, bytes);
    expectEvidenceBeforeHandOn(original, damaged, first->shown, false);
  }
}

// A file cut short where the cut takes frames shown before the last one read (B-frames, or the leading pictures an
// open group's keyframe is decoded before): the data ends at the first time whose frame did not arrive, counted
// through the reordering, so a trim that ends on that frame fails as the whole file does, in every container.
TEST(EvidenceBeforeHandOn, CutTakingFramesShownBeforeTheLastRead) {
  // Where the copy stops, in the original's packets (file order).
  enum class Cut {
    lastBlockHeader,      // inside the header of the block of the last packet shown before the one read before it
    lastSampleData,       // where that packet's data starts
    lastReferenceTorn,    // a few transport packets into the reference read right before it
    afterKeyframeHeader,  // inside the header of the block after the keyframe shown at 2 s
  };
  struct Row {
    const char* name;
    fixtures::VideoFixtureRecipe spec;
    std::string file;  // the original; an encoder's MP4 remuxed where it names another container
    Cut cut;
    double frame;
  };
  const auto bFrames = [](int width, int height, int frames, double rate, int keyframes) {
    fixtures::VideoFixtureRecipe spec{.width = width, .height = height,
                                    .frameTimes = fixtures::regularFrameTimes(frames, rate),
                                    .keyframeInterval = keyframes, .bFrames = 2, .movingTexture = true};
    spec.x264Preset = "veryfast";
    return spec;
  };
  fixtures::VideoFixtureRecipe hevc = bFrames(320, 240, 75, 25, 50);
  hevc.encoder = "libx265";
  hevc.bFrames = 3;
  hevc.openGop = true;
  fixtures::VideoFixtureRecipe indexFirst = bFrames(256, 144, 240, 60, 60);
  indexFirst.moovFirst = true;
  fixtures::VideoFixtureRecipe fragments = bFrames(256, 144, 240, 60, 60);
  fragments.fragmented = true;
  const std::vector<Row> rows{
      {"H.264 in Matroska", bFrames(256, 144, 240, 60, 60), "b-frames.mkv", Cut::lastBlockHeader, 1.0 / 60},
      {"HEVC in Matroska", hevc, "open groups.mkv", Cut::afterKeyframeHeader, 1.0 / 25},
      {"H.264 in a transport stream", bFrames(320, 240, 120, 30, 30), "b-frames.ts", Cut::lastReferenceTorn,
       1.0 / 30},
      {"H.264 in MP4, its index in front", indexFirst, "index first.mp4", Cut::lastSampleData, 1.0 / 60},
      {"H.264 in a fragmented MP4", fragments, "fragments.mp4", Cut::lastSampleData, 1.0 / 60},
  };
  fixtures::ScratchFolder scratch{"tarnwick-evidence-cut-reordered-"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path original = scratch / row.file;
    if (original.extension() == ".mp4" || original.extension() == ".mkv") {
      fixtures::writeVideoFixture(original, row.spec);
    } else {
      const fs::path encoded = scratch / (row.file + ".mp4");
      fixtures::writeVideoFixture(encoded, row.spec);
      fixtures::remuxVideoFixture(encoded, original);
    }
    const std::vector<fixtures::VideoPacket> packets = fixtures::videoPackets(original);
    ASSERT_GT(packets.size(), 3u);
    // The packet the cut goes into, and how far into it: by default the last one shown before the one read before
    // it.
    std::size_t at = packets.size() - 1;
    while (at > 1 && packets[at].shown > packets[at - 1].shown) --at;
    std::int64_t into = row.cut == Cut::lastSampleData ? 0 : -2;
    if (row.cut == Cut::lastReferenceTorn) {
      while (at > 1 && packets[at - 1].shown < packets[at - 2].shown) --at;
      --at;
      ASSERT_GT(packets[at].size, 3 * 188);
      into = 2 * 188 + 10;
    } else if (row.cut == Cut::afterKeyframeHeader) {
      at = 1;
      while (at < packets.size() && !(packets[at - 1].key && std::abs(packets[at - 1].shown - 2.0) < 1e-3)) ++at;
      ASSERT_LT(at, packets.size());
    }
    ASSERT_GT(packets[at].position, 0);
    const auto keep = static_cast<std::size_t>(packets[at].position + into);
    // The data ends at the earliest frame cut off, which is shown before the last one read (whole, or torn).
    double lossAt = 1e9, lastWhole = 0;
    for (const fixtures::VideoPacket& packet : packets) {
      if (packet.position + packet.size > static_cast<std::int64_t>(keep)) {
        lossAt = std::min(lossAt, packet.shown);
      } else {
        lastWhole = std::max(lastWhole, packet.shown);
      }
    }
    ASSERT_LT(lossAt, row.cut == Cut::lastReferenceTorn ? packets[at].shown : lastWhole);
    const fs::path damaged = scratch / ("cut " + row.file);
    fixtures::writeFile(damaged, fixtures::readFile(original).substr(0, keep));
    expectEvidenceBeforeHandOn(original, damaged, lossAt, false, row.frame);
  }
}


// A file cut short where frames are shown before frames read ahead of them (B-pyramids of x264 and x265, and a
// recording whose rate varies): the frame the data ends inside, or the first one whose packet is gone, is lacking,
// and with it the later-shown B-frames decoded after it. The pictures' own counts say which; the times cannot,
// since a pyramid leaves two slots apart that pass for the stream's own step, and a varying rate has steps of every
// length. The data ends at the first frame lacking: no earlier, no later.
TEST(EvidenceBeforeHandOn, CutShortEndsAtTheFirstFrameLacking) {
  struct Row {
    const char* name;
    const char* recorded;  // in the tests' data; null: made from `recipe`
    const char* file;      // the original: the recording's remux, or the fixture
    // The frame whose packet the cut goes into, or right before; negative: a B-frame of the first group whose
    // reference is shown from this many seconds on, the earliest shown or the last read (`lastRead`).
    double torn;
    double frame;
    bool between = false;  // cut into the block's own header, before the frame's bytes
    fixtures::VideoFixtureRecipe recipe{};
    bool lastRead = false;
    bool fragments = false;  // the recipe's encoding remuxed into a fragmented MP4, a fragment a keyframe
    // The fragments' flags; none: behind an empty movie box.
    const char* movflags = "frag_keyframe+empty_moov+default_base_moof";
  };
  // 30 fps with frames dropped as a screen recorder drops them while little changes: steps of one, two and three.
  std::vector<double> dropped;
  for (int n = 0; n < 180; ++n) {
    if (n % 7 != 3 && n % 11 != 5) dropped.push_back(n / 30.0);
  }
  const fixtures::VideoFixtureRecipe varying{.width = 288, .height = 160, .frameTimes = dropped, .keyframeInterval = 90,
                                             .bFrames = 3, .x264Preset = "veryfast", .movingTexture = true};
  // A still screen's recording keeps one keyframe: written in fragments, one holds every frame. 30 fps, one frame
  // skipped (1.33 s) and a pause of 0.2 s (after 2.00 s), so steady steps stand for the durations left out.
  std::vector<double> skipping;
  for (int n = 0; n < 150; ++n) {
    if (n != 40) skipping.push_back(n / 30.0 + (n > 60 ? 0.2 : 0));
  }
  const fixtures::VideoFixtureRecipe oneFragment{.width = 288, .height = 160, .frameTimes = skipping,
                                                 .keyframeInterval = 1000, .fragmented = true,
                                                 .x264Preset = "veryfast", .movingTexture = true};
  fixtures::VideoFixtureRecipe pyramid = movingPattern(288, 160, 150);
  pyramid.encoder = "libx265";
  pyramid.keyframeInterval = 60;
  pyramid.bFrames = 4;
  pyramid.encoderOptions = {{"preset", "medium"}};
  const std::vector<Row> rows{
      {"H.264 in Matroska", "h264-three-b-frames.mkv", "h264.mkv", 2.1, 1.0 / 30},
      {"HEVC in Matroska", "hevc-ultrafast.mkv", "hevc.mkv", 2.0 + 17.0 / 30, 1.0 / 30},
      // The index dates the cut by the keyframe's decoding time, two B-frames before it is shown.
      {"H.264 in MP4, cut inside a keyframe", "h264-three-b-frames.mkv", "h264.mp4", 3.0, 1.0 / 30},
      // Four B-frames in a pyramid: the last B-frame read is whole, frames up to 4.32 s too.
      {"HEVC, four B-frames, inside the last one", "hevc-bframes4.mkv", "hevc4.mkv", 4.36, 0.04},
      // The B-frame at 3.16 s is decoded after the one at 3.08 s and shown before the P-frame at 3.20 s.
      {"HEVC, four B-frames, before the last one", "hevc-bframes4.mkv", "hevc4.mkv", 3.16, 0.04, true},
      // B-frames of the group shown after the one the cut took arrived whole.
      {"x265's own pyramid, inside the first B-frame", nullptr, "x265.mkv", -2.4, 1.0 / 30, false, pyramid},
      {"x265's own pyramid, inside the last B-frame read", nullptr, "x265.mkv", -2.2, 1.0 / 30, false, pyramid, true},
      {"H.264 at a varying rate, inside a B-frame", nullptr, "varying.mkv", -3.6, 1.0 / 30, false, varying},
      {"H.264 at a varying rate, before a B-frame", nullptr, "varying.mkv", -3.6, 1.0 / 30, true, varying},
      // The demuxer fails to seek into the last fragment, which the cut tore: the samples there name the cut.
      {"H.264 at a varying rate in fragments, inside a B-frame", nullptr, "varying fragments.mp4", -3.6, 1.0 / 30,
       false, varying, false, true},
      {"H.264 skipping and pausing in one fragment, inside a frame", nullptr, "one fragment.mp4", 3.2, 1.0 / 30,
       false, oneFragment},
      // The first fragment's samples listed by the movie box's own table, as crash-safe recordings are written.
      {"H.264 at a varying rate, crash-safe, inside a reference B-frame of the table", nullptr, "crash-safe.mp4", -2.4,
       1.0 / 30, false, varying, false, true, "frag_keyframe"},
  };
  fixtures::ScratchFolder scratch{"tarnwick-evidence-cut-short-"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path original = scratch / row.file;
    if (!fs::exists(original)) {
      if (row.recorded) {
        fixtures::RemuxSpec remux;
        if (original.extension() == ".mp4") remux.muxerOptions = {{"movflags", "faststart"}};
        fixtures::remuxVideoFixture(fs::path(TARNWICK_SOURCE_DIR) / "tests" / "data" / row.recorded, original, remux);
      } else if (row.fragments) {
        const fs::path encoded = scratch / (std::string(row.file) + ".mkv");
        fixtures::writeVideoFixture(encoded, row.recipe);
        fixtures::remuxVideoFixture(encoded, original, {.muxerOptions = {{"movflags", row.movflags}}});
      } else {
        fixtures::writeVideoFixture(original, row.recipe);
      }
    }
    std::vector<fixtures::VideoPacket> packets = fixtures::videoPackets(original);
    // On the tools' timeline, the file's own (a fragmented MP4 has no edit list to start it at the first frame
    // shown).
    const double start = video::timelineOrigin(*video::openInputFile(original.string()));
    for (fixtures::VideoPacket& packet : packets) packet.shown -= start;
    auto torn =
        std::ranges::find_if(packets, [&](const auto& packet) { return std::abs(packet.shown - row.torn) < 1e-3; });
    if (row.torn < 0) {
      // The group's reference is read ahead of its B-frames: the first packet from then on shown after all before.
      double latest = -1;
      auto reference = packets.begin();
      for (; reference != packets.end() && !(reference->shown >= -row.torn && reference->shown > latest); ++reference) {
        latest = std::max(latest, reference->shown);
      }
      ASSERT_NE(reference, packets.end());
      const auto groupEnd =
          std::find_if(reference + 1, packets.end(), [&](const auto& p) { return p.shown > reference->shown; });
      ASSERT_GT(groupEnd - reference, 1) << "a group with B-frames";
      torn = row.lastRead ? groupEnd - 1
                          : std::min_element(reference + 1, groupEnd, [](const auto& a, const auto& b) {
                              return a.shown < b.shown;
                            });
    }
    ASSERT_NE(torn, packets.end());
    ASSERT_GT(torn->size, row.between ? 0 : 20);
    const auto keep = static_cast<std::size_t>(row.between ? torn->position - 3 : torn->position + torn->size / 2);
    const fs::path damaged = scratch / (std::string(row.between ? "cut before " : "cut ") + row.file);
    fixtures::writeFile(damaged, fixtures::readFile(original).substr(0, keep));
    // What a one-thread decode lacks: at the latest the frame the cut goes into (a demuxer may drop the whole
    // block read before a torn header too).
    const double lossAt = fixtures::firstLostFrame(original, damaged);
    EXPECT_LE(lossAt, torn->shown + 1e-3);
    // Not merely at or before it: a trim that ends before the first frame lacking needs nothing the cut took.
    const std::optional<std::string> error = fixtures::readFrames(damaged, std::nullopt, 2).error;
    EXPECT_NEAR(namedTime(error).value_or(-1), lossAt, kNamedPrecision) << error.value_or("no error");
    expectEvidenceBeforeHandOn(original, damaged, lossAt, false, row.frame, true);
  }
}

// Bytes cut from a transport stream from inside a reference B-frame to the next keyframe's PES header: the B-frame is
// torn, the one read after it (shown after it) is gone, and the keyframe, read on from the torn frame's packet
// without the header that held its times, comes out of the parser with no time. Such a keyframe ends no loss, so
// the torn frame's is kept however late frame threads tell of it, and a trim that ends on it fails.
TEST(EvidenceBeforeHandOn, TransportStreamCutIntoAKeyframesHeader) {
  constexpr std::size_t kTransportPacket = 188;
  fixtures::ScratchFolder scratch{"tarnwick-evidence-ts-cut-"};
  const fs::path encoded = scratch / "encoded.mp4", original = scratch / "b-frames.ts";
  // 31 frames after each keyframe: the last group is a P-frame and two B-frames, the first of them a reference.
  fixtures::VideoFixtureRecipe spec = movingPattern(320, 240, 120);
  spec.keyframeInterval = 32;
  spec.bFrames = 3;
  fixtures::writeVideoFixture(encoded, spec);
  fixtures::remuxVideoFixture(encoded, original);
  std::vector<fixtures::VideoPacket> packets = fixtures::videoPackets(original);
  const double start = std::ranges::min_element(packets, {}, &fixtures::VideoPacket::shown)->shown;
  for (fixtures::VideoPacket& packet : packets) packet.shown -= start;
  const auto key = std::ranges::find_if(packets, [](const auto& p) { return p.key && p.shown > 2.0; });
  ASSERT_NE(key, packets.end());
  const auto torn = key - 2;
  ASSERT_TRUE(torn->shown < (key - 1)->shown && (key - 1)->shown < (key - 3)->shown) << "P, B, B before the keyframe";
  const std::string bytes = fixtures::readFile(original);
  // The keyframe's PES starts after its transport packet's header and adaptation field (its clock reference).
  const auto* packet = reinterpret_cast<const unsigned char*>(bytes.data() + key->position);
  ASSERT_EQ(packet[0], 0x47);
  const std::size_t pes = static_cast<std::size_t>(key->position) + 4 + ((packet[3] & 0x20) ? 1 + packet[4] : 0);
  ASSERT_EQ(bytes.compare(pes, 3, std::string("\0\0\1", 3)), 0);
  // Into the middle of the B-frame's second transport packet, so the stream loses its step too.
  ASSERT_GT(torn->size, static_cast<int>(2 * kTransportPacket));
  const auto from = static_cast<std::size_t>(torn->position) + kTransportPacket + 80;
  const fs::path damaged = scratch / "cut.ts";
  fixtures::writeFile(damaged, bytes.substr(0, from) + bytes.substr(pes));
  // Trims ending on each frame from two before the torn one to two after it. A sample whose window starts on the
  // torn frame names the frame it lacks, the one gone whole after it, so samples are left to the other tests.
  const Oracle oracle(original, damaged);
  for (int k = -2; k <= 2; ++k) {
    const double end = torn->shown + k * kFrame + 0.01, from = end - kTrimLength;
    SCOPED_TRACE("a trim " + std::to_string(from) + " - " + std::to_string(end) + " s");
    const fixtures::ReaderAnswer intact = fixtures::readFrames(original, video::TimeSpan{from, end}, 1);
    ASSERT_FALSE(intact.error) << *intact.error;
    const std::optional<double> spoilt = oracle.firstChanged(from, end);
    std::optional<std::string> seen;
    for (const int threads : kThreadCounts) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const fixtures::ReaderAnswer answer = fixtures::readFrames(damaged, video::TimeSpan{from, end}, threads);
      if (spoilt) {
        ASSERT_TRUE(answer.error) << "a trim that needs a changed frame at " << *spoilt << " s succeeded";
        EXPECT_LE(namedTime(answer.error).value_or(1e9), *spoilt + kNamedPrecision) << *answer.error;
      } else {
        ASSERT_FALSE(answer.error) << *answer.error;
        EXPECT_EQ(shownBetween(answer, from, end), shownBetween(intact, from, end));
      }
      if (threads != kThreadCounts.front()) {
        EXPECT_EQ(answer.error, seen) << "another answer on another thread count";
      }
      seen = answer.error;
    }
  }
}

// A recording whose rate varies, without B-frames, with bytes after its last frame that the demuxer skips: every
// frame is whole, and a long step among them is the recording's own, so no time among them is named. Only a call
// that reaches past the last frame, where the bytes may have held more, fails.
TEST(EvidenceBeforeHandOn, BytesAfterTheLastFrameOfAVaryingRateNameNoTimeAmongItsFrames) {
  fixtures::ScratchFolder scratch{"tarnwick-evidence-junk-after-"};
  const fs::path original = fs::path(TARNWICK_SOURCE_DIR) / "tests" / "data" / "h264-vfr-two-double-steps.mkv";
  const fs::path damaged = scratch / "junk after.mkv";
  fixtures::writeFile(damaged, fixtures::readFile(original) + std::string(64, '\0'));
  const fixtures::ReaderAnswer intact = fixtures::readFrames(original, std::nullopt, 1);
  ASSERT_FALSE(intact.error) << *intact.error;
  const double last = intact.frames.back().time;
  for (const int threads : kThreadCounts) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const fixtures::ReaderAnswer whole = fixtures::readFrames(damaged, std::nullopt, threads);
    if (whole.error) {
      EXPECT_GT(namedTime(whole.error).value_or(-1), last + kNamedPrecision) << *whole.error;
    }
    // Trims ending on each of the last frames, the two long steps among them.
    for (std::size_t i = intact.frames.size() - 25; i < intact.frames.size(); ++i) {
      const double end = intact.frames[i].time + 0.005, from = end - kTrimLength;
      SCOPED_TRACE("a trim ending at " + std::to_string(end));
      const fixtures::ReaderAnswer answer = fixtures::readFrames(damaged, video::TimeSpan{from, end}, threads);
      ASSERT_FALSE(answer.error) << *answer.error;
      EXPECT_EQ(shownBetween(answer, from, end), shownBetween(intact, from, end));
    }
  }
}

// Recordings damaged as users have them, where the pictures' order counts cannot see the case: each call fails naming
// the first frame a one-thread decode lacks, the same whichever reading looks, or answers as the file before the
// damage does.
TEST(EvidenceBeforeHandOn, WhereTheCountsCannotSeeTheOtherFactsDecide) {
  const fs::path data = fs::path(TARNWICK_SOURCE_DIR) / "tests" / "data";
  fixtures::ScratchFolder scratch{"tarnwick-evidence-cannot-tell-"};
  // The byte the packet shown at `seconds` starts at, and where it ends.
  const auto packetAt = [](const fs::path& path, double seconds) { return packetShownAt(path, seconds); };
  struct Expected {
    std::optional<video::TimeSpan> call;  // absent: the whole file
    std::optional<double> named;          // absent: answers as `whole` does
  };
  struct Row {
    std::string name;
    fs::path whole;    // the file before the damage
    std::string bytes;  // the damaged file's
    std::vector<Expected> calls;
  };
  std::vector<Row> rows;
  {
    // x264 at 25 fps with one pause of 80 ms after 1.16 s: its rate is not constant. The Cluster holding 5.08 to
    // 6.04 s cut out whole, the Segment's size left as it was; the pause is no loss.
    const fs::path whole = data / "h264-pause-25fps.mkv";
    const std::string bytes = fixtures::readFile(whole);
    const std::int64_t from = *video::matroskaClusterEndHolding(whole, packetAt(whole, 5.04).position);
    const std::int64_t to = *video::matroskaClusterEndHolding(whole, packetAt(whole, 6.04).position);
    ASSERT_EQ(from, 204894);
    rows.push_back({"a Cluster lost from a recording whose rate varies", whole,
                    bytes.substr(0, static_cast<std::size_t>(from)) + bytes.substr(static_cast<std::size_t>(to)),
                    {{std::nullopt, 5.08}, {video::TimeSpan{4.0, 5.5}, 5.08}, {video::TimeSpan{0.5, 2.0}, {}}}});
  }
  {
    // x265 with two RADL pictures after each IDR picture, cut right after the one at 9.00 s: the pictures shown at
    // 8.92 and 8.96 s, decoded after it, are gone.
    const fs::path whole = data / "hevc-radl2.mp4";
    const auto keep = static_cast<std::size_t>(packetAt(whole, 8.96).position);
    rows.push_back({"HEVC cut right after an IDR picture that leading pictures follow", whole,
                    fixtures::readFile(whole).substr(0, keep),
                    {{std::nullopt, 8.92}, {video::TimeSpan{8.0, 8.94}, 8.92}, {video::TimeSpan{7.0, 8.9}, {}}}});
  }
  // x264, keyint 25, three B-frames in a pyramid.
  const fs::path recorded = data / "h264-keyint25.mkv";
  {
    // Two B-frames nothing refers to (9.04 and 9.44 s) dropped as packets by the stream itself, then cut in front
    // of the block shown at 9.36 s: its own gaps are no cut.
    const fs::path dropped = scratch / "dropped.mkv";
    fixtures::remuxVideoFixture(recorded, dropped, {.dropped = {228, 238}});
    const auto keep = static_cast<std::size_t>(packetAt(dropped, 9.36).position - 7);
    rows.push_back({"a stream that dropped frames of its own, cut short", dropped,
                    fixtures::readFile(dropped).substr(0, keep),
                    {{std::nullopt, 9.36}, {video::TimeSpan{9.0, 9.34}, {}}, {video::TimeSpan{8.0, 9.2}, {}}}});
    // The same stream with the Cluster from 5.00 s cut out whole: its own gaps lie inside a Cluster whose bytes are
    // whole, so they are no hole either.
    const std::vector<fixtures::VideoPacket> packets = fixtures::videoPackets(dropped);
    const auto key = std::ranges::find_if(packets, [](const auto& p) { return p.key && std::abs(p.shown - 5.0) < 1e-3; });
    ASSERT_NE(key, packets.begin());
    const std::int64_t from = *video::matroskaClusterEndHolding(dropped, (key - 1)->position);
    const std::int64_t to = *video::matroskaClusterEndHolding(dropped, key->position);
    const std::string bytes = fixtures::readFile(dropped);
    rows.push_back({"a stream that dropped frames of its own, a Cluster lost before them", dropped,
                    bytes.substr(0, static_cast<std::size_t>(from)) + bytes.substr(static_cast<std::size_t>(to)),
                    {{std::nullopt, 5.0}, {video::TimeSpan{8.5, 9.5}, {}}, {video::TimeSpan{6.5, 9.9}, {}}}});
  }
  const fs::path mp4 = scratch / "index first.mp4";
  fixtures::remuxVideoFixture(recorded, mp4, {.muxerOptions = {{"movflags", "faststart"}}});
  {
    // Cut in front of the B-frame shown at 9.08 s: the last group holds the IDR picture and the P-frame at 9.16 s
    // only, too few counts to show a frame's step to a reading that starts there.
    const auto keep = static_cast<std::size_t>(packetAt(mp4, 9.08).position);
    rows.push_back({"an MP4 cut after the last IDR picture and one P-frame", mp4,
                    fixtures::readFile(mp4).substr(0, keep),
                    {{std::nullopt, 9.04}, {video::TimeSpan{9.0, 9.1}, 9.04}, {video::TimeSpan{9.0, 9.2}, 9.04}}});
  }
  {
    // Cut inside the B-frame shown at 9.48 s, read before the one at 9.44 s.
    const fixtures::VideoPacket torn = packetAt(mp4, 9.48);
    const auto keep = static_cast<std::size_t>(torn.position + torn.size / 2);
    rows.push_back({"an MP4 cut inside a B-frame", mp4, fixtures::readFile(mp4).substr(0, keep),
                    {{std::nullopt, 9.44}, {video::TimeSpan{9.0, 9.46}, 9.44}}});
  }
  {
    // The index (Cues) in front of the Clusters lists keyframes only. Cut a few bytes short of the end of the
    // B-frame shown at 8.92 s, the last block before the Cluster that starts at 9.00 s.
    const fs::path cuesFirst = scratch / "cues first.mkv";
    fixtures::remuxVideoFixture(recorded, cuesFirst, {.muxerOptions = {{"reserve_index_space", "20000"}}});
    const fixtures::VideoPacket torn = packetAt(cuesFirst, 8.92);
    const auto keep = static_cast<std::size_t>(torn.position + torn.size);
    rows.push_back({"Matroska with its index in front, cut at the end of a Cluster", cuesFirst,
                    fixtures::readFile(cuesFirst).substr(0, keep),
                    {{std::nullopt, 8.92}, {video::TimeSpan{8.0, 8.94}, 8.92}, {video::TimeSpan{7.0, 8.9}, {}}}});
  }
  {
    // 30 fps with frames dropped before encoding, three B-frames, a fragment a keyframe. Cut inside a reference
    // B-frame of the last group: the B-frame decoded after it, shown before it and after a dropped frame, is gone
    // whole. The last fragment's run lists the samples the cut took, and when each was to be shown, so the end is
    // that frame's time, not a shortest step after the frame before it.
    std::vector<double> times;
    for (int n = 0; n < 180; ++n) {
      if (n % 7 != 3 && n % 11 != 5) times.push_back(n / 30.0);
    }
    const fs::path encoded = scratch / "varying.mkv", fragments = scratch / "varying fragments.mp4";
    fixtures::writeVideoFixture(encoded, {.width = 288, .height = 160, .frameTimes = times, .keyframeInterval = 90,
                                          .bFrames = 3, .x264Preset = "veryfast", .movingTexture = true});
    fixtures::remuxVideoFixture(encoded, fragments,
                                {.muxerOptions = {{"movflags", "frag_keyframe+empty_moov+default_base_moof"}}});
    const std::vector<fixtures::VideoPacket> packets = fixtures::videoPackets(fragments);
    std::vector<double> shown;
    for (const fixtures::VideoPacket& packet : packets) shown.push_back(packet.shown);
    std::ranges::sort(shown);
    const auto droppedBefore = [&](double time) {
      const auto at = std::ranges::lower_bound(shown, time - 1e-6);
      return at != shown.begin() && time - *(at - 1) > 1.5 / 30;
    };
    // The first reference B-frame of the last group whose cut leaves a frame after a dropped one lacking first.
    const auto lastKey = std::ranges::find_if(packets.rbegin(), packets.rend(), [](const auto& p) { return p.key; });
    const fs::path probe = scratch / "probe.mp4";
    std::string bytes;
    double lossAt = 0;
    for (auto read = lastKey.base(); read + 1 < packets.end() && bytes.empty(); ++read) {
      if ((read + 1)->shown > read->shown || read->size < 40) continue;
      fixtures::writeFile(probe, fixtures::readFile(fragments).substr(0, static_cast<std::size_t>(read->position + 20)));
      lossAt = fixtures::firstLostFrame(fragments, probe);
      if (droppedBefore(lossAt)) bytes = fixtures::readFile(probe);
    }
    ASSERT_FALSE(bytes.empty()) << "no frame lacking first right after a dropped one";
    rows.push_back({"a fragmented MP4 whose rate varies, cut inside a B-frame", fragments, bytes,
                    {{std::nullopt, lossAt}, {video::TimeSpan{lossAt - 1.0, lossAt - 0.01}, {}}}});
  }
  {
    // x264 with a pyramid of B-frames in an MP4 whose `ctts` (version 1) holds negative offsets. Cut inside the
    // packet decoded right after the IDR picture at 5.00 s, the one shown at 5.08 s: a one-thread decode lacks the
    // B-frame at 5.04 s first.
    const fs::path whole = data / "h264-negcts.mp4";
    const fixtures::VideoPacket torn = packetAt(whole, 5.08);
    const auto keep = static_cast<std::size_t>(torn.position + torn.size / 2);
    ASSERT_EQ(keep, 196850u);
    rows.push_back({"an MP4 with negative composition offsets, cut after an IDR picture", whole,
                    fixtures::readFile(whole).substr(0, keep),
                    {{std::nullopt, 5.04}, {video::TimeSpan{4.0, 5.07}, 5.04}, {video::TimeSpan{3.0, 4.9}, {}}}});
  }
  {
    // The same stream in fragments, their runs (version 1) holding the negative offsets, cut inside the same packet.
    const fs::path whole = data / "h264-negcts-frag.mp4";
    const fixtures::VideoPacket torn = packetAt(whole, 5.16);
    const auto keep = static_cast<std::size_t>(torn.position + torn.size / 2);
    ASSERT_EQ(keep, 196266u);
    const fs::path cut = scratch / "negative offsets in fragments, cut.mp4";
    fixtures::writeFile(cut, fixtures::readFile(whole).substr(0, keep));
    const double lossAt = fixtures::firstLostFrame(whole, cut);
    ASSERT_LT(lossAt, 5.16);
    rows.push_back({"a fragmented MP4 with negative composition offsets, cut after an IDR picture", whole,
                    fixtures::readFile(cut),
                    {{std::nullopt, lossAt}, {video::TimeSpan{4.0, 5.15}, lossAt}, {video::TimeSpan{3.0, 4.9}, {}}}});
  }
  {
    // Two pauses (0.6 s after 1.44 s, 0.8 s from 3.56 to 4.40 s), the index (Cues) in front. The CueTime of the IDR
    // picture at 4.40 s made 4.00 s, in the pause, and the file cut inside the packet shown at 12.72 s: the index
    // lies about where a keyframe is, but no Cluster is missing, so the pause is no loss.
    const fs::path whole = data / "h264-vfr-pauses-cuesfront.mkv";
    std::string bytes = fixtures::readFile(whole);
    constexpr std::size_t kCueTime = 646, kKeep = 450469;
    const auto cueTime = [&] {
      return static_cast<unsigned char>(bytes[kCueTime]) << 8 | static_cast<unsigned char>(bytes[kCueTime + 1]);
    };
    ASSERT_EQ(cueTime(), 4400);
    bytes[kCueTime] = static_cast<char>(4000 >> 8);
    bytes[kCueTime + 1] = static_cast<char>(4000 & 0xff);
    ASSERT_EQ(cueTime(), 4000);
    const fixtures::VideoPacket torn = packetAt(whole, 12.72);
    ASSERT_GT(kKeep, static_cast<std::size_t>(torn.position));
    ASSERT_LT(kKeep, static_cast<std::size_t>(torn.position + torn.size));
    rows.push_back({"Matroska whose rate varies, its index in front naming a keyframe in a pause, cut short", whole,
                    bytes.substr(0, kKeep),
                    {{video::TimeSpan{2.0, 6.0}, {}}, {video::TimeSpan{3.0, 5.0}, {}}, {std::nullopt, 12.60}}});
  }
  {
    // x264 with B-frames over noise, the same two pauses, the index at the end. The Cluster that starts with the IDR
    // picture at 7.40 s cut out whole, the Segment's size left as it was.
    const fs::path whole = data / "h264-noise-vfr-pauses.mkv";
    const std::vector<fixtures::VideoPacket> packets = fixtures::videoPackets(whole);
    const auto key = std::ranges::find_if(packets, [](const auto& p) { return p.key && std::abs(p.shown - 7.4) < 1e-3; });
    ASSERT_NE(key, packets.end());
    ASSERT_NE(key, packets.begin());
    const std::int64_t from = *video::matroskaClusterEndHolding(whole, (key - 1)->position);
    const std::int64_t to = *video::matroskaClusterEndHolding(whole, key->position);
    ASSERT_EQ(from, 2495420);
    ASSERT_EQ(to, 2896300);
    const std::string bytes = fixtures::readFile(whole);
    rows.push_back({"a Cluster lost from a recording with B-frames whose rate varies", whole,
                    bytes.substr(0, static_cast<std::size_t>(from)) + bytes.substr(static_cast<std::size_t>(to)),
                    {{std::nullopt, 7.40}, {video::TimeSpan{7.0, 7.42}, 7.40}, {video::TimeSpan{5.0, 7.3}, {}}}});
  }
  {
    // No B-frames, 30 fps, a keyframe each 2 s: the packet of frame 75 (2.50 s), a reference frame, dropped as a
    // capture that loses a packet drops it, then cut short or not. Every frame from 2.50 s on is decoded from a
    // picture that is not there.
    struct Dropped {
      const char* file;
      std::uintmax_t size;  // as `ffmpeg -c copy -bsf:v noise=drop=eq(n\,75)` writes it
      std::size_t keep;
      bool uncutToo;  // also dropped and not cut
    };
    const Dropped shapes[] = {{"h264-p-30fps.mkv", 249946, 212454, true},
                              {"hevc-p-30fps.mkv", 229992, 195493, true},
                              {"vp9-30fps.webm", 226745, 192733, false}};
    const std::vector<Expected> calls{
        {std::nullopt, 2.50}, {video::TimeSpan{2.0, 3.0}, 2.50}, {video::TimeSpan{1.0, 2.45}, {}}};
    for (const Dropped& shape : shapes) {
      const fs::path whole = data / shape.file;
      ASSERT_NEAR(fixtures::videoPackets(whole).at(75).shown, 2.5, 0.002) << shape.file;
      const fs::path dropped = scratch / ("dropped " + std::string(shape.file));
      fixtures::remuxVideoFixture(whole, dropped, {.dropped = {75}, .asTheCommandWrites = true});
      ASSERT_EQ(fs::file_size(dropped), shape.size) << shape.file;
      const std::string bytes = fixtures::readFile(dropped);
      rows.push_back({std::string(shape.file) + ", a reference frame's packet dropped, cut short", whole,
                      bytes.substr(0, shape.keep), calls});
      if (shape.uncutToo) {
        rows.push_back({std::string(shape.file) + ", a reference frame's packet dropped", whole, bytes, calls});
      }
    }
  }
  {
    // x264 frames coded in a sequence that allows fields (fake-interlaced), at 25 fps with two pauses (after 1.56 s
    // and after 3.96 s), cut short: a frame picture carries its frame number and order count as a progressive one
    // does, so the pauses inside whole Clusters are the stream's own.
    std::vector<double> times;
    for (int n = 0; n < 150; ++n) {
      if ((n < 40 || n > 47) && (n < 100 || n > 103)) times.push_back(n / 25.0);
    }
    const fs::path whole = scratch / "fake interlaced.mkv";
    fixtures::writeVideoFixture(whole, {.width = 320, .height = 240, .frameTimes = times, .keyframeInterval = 250,
                                        .x264Preset = "veryfast", .x264Params = "fake-interlaced=1:pic-struct=1",
                                        .movingTexture = true});
    const std::string bytes = fixtures::readFile(whole);
    const fs::path cut = scratch / "fake interlaced, cut.mkv";
    fixtures::writeFile(cut, bytes.substr(0, bytes.size() * 9 / 10));
    rows.push_back({"interlaced H.264 whose rate varies, cut short", whole, fixtures::readFile(cut),
                    {{video::TimeSpan{0.0, 2.25}, {}}, {std::nullopt, fixtures::firstLostFrame(whole, cut)}}});
  }
  {
    // x264 MBAFF frames without B-frames, the packet of frame 75 (2.50 s), a reference frame, dropped.
    const fs::path whole = scratch / "mbaff.mkv";
    fixtures::VideoFixtureRecipe spec = movingPattern(320, 240, 180);
    spec.keyframeInterval = 60;
    spec.x264Params = "interlaced=1";
    fixtures::writeVideoFixture(whole, spec);
    ASSERT_NEAR(fixtures::videoPackets(whole).at(75).shown, 2.5, 0.002);
    const fs::path dropped = scratch / "mbaff, dropped.mkv";
    fixtures::remuxVideoFixture(whole, dropped, {.dropped = {75}});
    rows.push_back({"interlaced H.264 (MBAFF), a reference frame's packet dropped", whole, fixtures::readFile(dropped),
                    {{std::nullopt, 2.50}, {video::TimeSpan{2.0, 3.0}, 2.50}, {video::TimeSpan{1.0, 2.45}, {}}}});
  }
  {
    // A recording in one fragment (one keyframe, a frame skipped), half the data of the frame at 2.50 s cut out:
    // the fragment's run still lists every sample where it stood, so every sample from there on is read wrong.
    std::vector<double> times;
    for (int n = 0; n < 150; ++n) {
      if (n != 40) times.push_back(n / 30.0);
    }
    const fs::path whole = scratch / "one fragment.mp4";
    fixtures::writeVideoFixture(whole, {.width = 320, .height = 240, .frameTimes = times, .keyframeInterval = 1000,
                                        .fragmented = true, .movingTexture = true});
    const fixtures::VideoPacket hit = packetAt(whole, 2.5);
    ASSERT_GT(hit.size, 100);
    const std::string bytes = fixtures::readFile(whole);
    const auto from = static_cast<std::size_t>(hit.position + hit.size / 4);
    const fs::path cut = scratch / "one fragment, bytes cut.mp4";
    fixtures::writeFile(cut, bytes.substr(0, from) + bytes.substr(from + static_cast<std::size_t>(hit.size / 2)));
    rows.push_back({"one fragment, bytes cut from its middle", whole, fixtures::readFile(cut),
                    {{std::nullopt, fixtures::firstLostFrame(whole, cut)},
                     {video::TimeSpan{0.5, 2.4}, {}},
                     {video::TimeSpan{2.0, 3.0}, fixtures::firstLostFrame(whole, cut)}}});
  }
  {
    // A crash-safe recording: fragments a keyframe each, the first one's samples listed by the movie box's own table
    // (`frag_keyframe` without an empty movie box). x264 with B-frames, paused from 1.33 to 2.70 s; the table's
    // samples end at 5.37 s, two fragments follow. Damaged among the table's samples after the pause, or the first
    // fragment cut out: the pause stays the recording's own, the damage is named.
    std::vector<double> times;
    for (int n = 0; n < 300; ++n) {
      if (n < 40 || n > 80) times.push_back(n / 30.0);
    }
    const fs::path whole = scratch / "crash-safe.mp4";
    fixtures::writeVideoFixture(whole, {.width = 320,
                                        .height = 180,
                                        .frameTimes = times,
                                        .keyframeInterval = 120,
                                        .bFrames = 3,
                                        .muxerOptions = {{"movflags", "frag_keyframe"}},
                                        .x264Preset = "faster",
                                        .movingTexture = true});
    const std::string bytes = fixtures::readFile(whole);
    const fixtures::VideoPacket hit = packetAt(whole, 3.5);
    ASSERT_GT(hit.size, 100);
    const auto from = static_cast<std::size_t>(hit.position + hit.size / 4);
    const auto count = static_cast<std::size_t>(hit.size / 2);
    std::string zeroed = bytes;
    std::fill_n(zeroed.begin() + static_cast<std::ptrdiff_t>(from), count, '\0');
    std::vector<std::size_t> fragments;
    for (const video::Mp4Fragment& fragment : video::mp4Fragments(whole.string())) {
      fragments.push_back(static_cast<std::size_t>(fragment.position));
    }
    ASSERT_EQ(fragments.size(), 2u);
    const std::pair<const char*, std::string> shapes[] = {
        {"cut inside a frame of its table", bytes.substr(0, from)},
        {"bytes cut from a frame of its table", bytes.substr(0, from) + bytes.substr(from + count)},
        {"bytes of a frame of its table zeroed", zeroed},
        {"its first fragment cut out", bytes.substr(0, fragments[0]) + bytes.substr(fragments[1])},
    };
    for (const auto& [name, damagedBytes] : shapes) {
      const fs::path probe = scratch / "crash-safe, damaged.mp4";
      fixtures::writeFile(probe, damagedBytes);
      const double lossAt = fixtures::firstLostFrame(whole, probe);
      rows.push_back({std::string("a crash-safe recording, ") + name, whole, damagedBytes,
                      {{std::nullopt, lossAt},
                       {video::TimeSpan{1.0, 3.0}, {}},
                       {video::TimeSpan{lossAt - 0.5, lossAt + 0.5}, lossAt}}});
    }
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path damaged = scratch / ("damaged" + row.whole.extension().string());
    fixtures::writeFile(damaged, row.bytes);
    for (const Expected& expected : row.calls) {
      SCOPED_TRACE(expected.call ? "a trim " + std::to_string(expected.call->start) + " - " +
                                       std::to_string(expected.call->end) + " s"
                                 : std::string("the whole file"));
      const fixtures::ReaderAnswer intact = fixtures::readFrames(row.whole, expected.call, 1);
      ASSERT_FALSE(intact.error) << *intact.error;
      for (const int threads : kThreadCounts) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const fixtures::ReaderAnswer answer = fixtures::readFrames(damaged, expected.call, threads);
        if (expected.named) {
          EXPECT_TRUE(answer.error) << "a call that needs a frame the damage took succeeded";
          EXPECT_NEAR(namedTime(answer.error).value_or(-1), *expected.named, kNamedPrecision)
              << answer.error.value_or("");
        } else if (answer.error) {
          ADD_FAILURE() << "a call clear of the damage failed: " << *answer.error;
        } else {
          const auto shown = [&](const fixtures::ReaderAnswer& from) {
            return expected.call ? shownBetween(from, expected.call->start, expected.call->end) : from.frames;
          };
          EXPECT_EQ(shown(answer), shown(intact));
        }
      }
    }
  }
}

// The `tfdt` box of the `n`-th movie fragment (from 1), in bytes, and its time's width.
struct FragmentStart {
  std::size_t at = 0;  // the box
  std::size_t width = 4;
};

std::optional<FragmentStart> nthFragmentStart(const std::string& bytes, int n) {
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    const std::size_t size = readBig32(bytes, at);
    if (size < 8) break;
    if (bytes.compare(at + 4, 4, "moof") == 0 && --n == 0) {
      const std::size_t tfdt = bytes.find("tfdt", at);
      if (tfdt == std::string::npos || tfdt >= at + size) return std::nullopt;
      return FragmentStart{tfdt - 4, bytes[tfdt + 4] == 1 ? std::size_t{8} : std::size_t{4}};
    }
    at += size;
  }
  return std::nullopt;
}

// `bytes` with the `n`-th fragment's stated start moved by `ticks`, or set to 0 (`zeroed`).
std::string withFragmentStart(std::string bytes, int n, std::int64_t ticks, bool zeroed) {
  const std::optional<FragmentStart> start = nthFragmentStart(bytes, n);
  EXPECT_TRUE(start);
  if (!start) return bytes;
  std::uint64_t time = 0;
  for (std::size_t i = 0; i < start->width; ++i) time = time << 8 | static_cast<unsigned char>(bytes[start->at + 12 + i]);
  time = zeroed ? 0 : time + static_cast<std::uint64_t>(ticks);
  for (std::size_t i = start->width; i-- > 0; time >>= 8) bytes[start->at + 12 + i] = static_cast<char>(time & 0xff);
  return bytes;
}

// Where the movie box lists samples and fragments follow, the first fragment's stated start (`tfdt`) is a fact
// held to where the table's durations end: moved a frame or ten later, a frame earlier, or to 0, its frames stand out
// of place, so the whole file, a trim ending inside it and a set of samples each fail naming a time at or before the
// first frame a one-thread decode shows otherwise, on every thread count; a pause inside that fragment is no reason
// to name an earlier time. A later fragment moved in a file whose movie box lists none is named at its first
// changed frame. The same files intact answer as a copy of the same stream on the same timeline, GStreamer's layout
// (each fragment's data written ahead of its box, killed mid-recording) included.
TEST(EvidenceBeforeHandOn, TheFirstFragmentsStatedStartIsHeldToTheMovieBoxTable) {
  // A second's pause after frame 60, the fragment's keyframe, and another after frame 100: both inside a fragment.
  std::vector<double> paused;
  for (int n = 0; n < 180; ++n) paused.push_back(n * kFrame + (n >= 60 ? 1.0 : 0) + (n >= 100 ? 1.2 : 0));
  const fixtures::VideoFixtureRecipe keyframes{.width = 320,
                                               .height = 180,
                                               .frameTimes = paused,
                                               .keyframeInterval = 60,
                                               .bFrames = 3,
                                               .muxerOptions = {{"movflags", "frag_keyframe"}},
                                               .x264Preset = "veryfast",
                                               .movingTexture = true};
  fixtures::VideoFixtureRecipe duration = keyframes;
  duration.bFrames = 0;
  duration.muxerOptions = {{"frag_duration", "2500000"}, {"video_track_timescale", "1000"}};
  fixtures::VideoFixtureRecipe emptyMovieBox = keyframes;
  emptyMovieBox.muxerOptions = {{"movflags", "frag_keyframe+empty_moov"}};
  struct Shape {
    const char* name;
    std::optional<fixtures::VideoFixtureRecipe> recipe;  // absent: the kept GStreamer recording
    int fragment = 1;                                      // the fragment whose start moves
    bool namedAtFirstChanged = false;                      // a frame later only
  };
  const std::vector<Shape> shapes{
      {"+frag_keyframe with B-frames, paused inside the first fragment", keyframes},
      {"-frag_duration at 1000 ticks a second without B-frames", duration},
      {"GStreamer's first-moov-then-finalise, killed", std::nullopt},
      {"empty_moov, the second fragment moved, paused inside it", emptyMovieBox, 2, true},
  };
  struct Move {
    const char* name;
    std::optional<int> frames;  // absent: to 0
  };
  const std::vector<Move> moves{
      {"a frame later", 1}, {"ten frames later", 10}, {"a frame earlier", -1}, {"to 0", std::nullopt}};
  fixtures::ScratchFolder scratch{"tarnwick-evidence-first-fragment-"};
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    fs::path original = fs::path(TARNWICK_SOURCE_DIR) / "tests" / "data" / "gst-first-moov-killed.mp4";
    fs::path copy = scratch / (std::string(shape.name).substr(0, 12) + " copy.mkv");
    if (shape.recipe) {
      original = scratch / (std::string(shape.name).substr(0, 12) + ".mp4");
      fixtures::writeVideoFixture(original, *shape.recipe);
      copy = scratch / (std::string(shape.name).substr(0, 12) + " every frame a fragment.mp4");
      fixtures::remuxVideoFixture(original, copy,
                                  {.muxerOptions = {{"movflags", "frag_every_frame+empty_moov+default_base_moof"}}});
    } else {
      fixtures::remuxVideoFixture(original, copy);
    }
    const std::string bytes = fixtures::readFile(original);
    const auto frameTicks = static_cast<std::int64_t>(std::lround(trackTimescale(bytes) * kFrame));

    // Intact, every call answers as the copy does.
    const fixtures::ReaderAnswer copied = fixtures::readFrames(copy, std::nullopt, 1);
    ASSERT_FALSE(copied.frames.empty());
    std::vector<double> spread;
    for (const double time : {0.3, 0.9, 1.4, 2.1, 2.5, 3.2, 3.9, 4.6, 5.3}) {
      if (time < copied.frames.back().time) spread.push_back(time);
    }
    const auto sampled = [&](const fs::path& path, int threads) {
      return fixtures::sampleFramesInTurn(path, spread, kTolerance, threads);
    };
    const fixtures::ReaderAnswer copySamples = sampled(copy, 1);
    ASSERT_FALSE(copied.error) << *copied.error;
    ASSERT_FALSE(copySamples.error) << *copySamples.error;
    for (const int threads : kThreadCounts) {
      SCOPED_TRACE(std::to_string(threads) + " threads, intact");
      const fixtures::ReaderAnswer read = fixtures::readFrames(original, std::nullopt, threads);
      ASSERT_FALSE(read.error) << *read.error;
      ASSERT_EQ(read.frames.size(), copied.frames.size());
      for (std::size_t i = 0; i < read.frames.size(); ++i) {
        EXPECT_NEAR(read.frames[i].time, copied.frames[i].time, 1e-3) << "frame " << i;
        EXPECT_EQ(read.frames[i].pixels, copied.frames[i].pixels) << "frame " << i;
      }
      const fixtures::ReaderAnswer samples = sampled(original, threads);
      ASSERT_FALSE(samples.error) << *samples.error;
      EXPECT_EQ(samples.frames.size(), copySamples.frames.size());
      for (std::size_t i = 0; i < samples.frames.size() && i < copySamples.frames.size(); ++i) {
        EXPECT_EQ(samples.frames[i].pixels, copySamples.frames[i].pixels) << "sample " << i;
      }
    }

    for (const Move& move : shape.namedAtFirstChanged ? std::vector<Move>{moves.front()} : moves) {
      SCOPED_TRACE(move.name);
      const std::int64_t ticks = move.frames.value_or(0) * frameTicks;
      const fs::path damaged = scratch / (std::string(shape.name).substr(0, 12) + " " + move.name + ".mp4");
      fixtures::writeFile(damaged, withFragmentStart(bytes, shape.fragment, ticks, !move.frames));
      const Oracle oracle(original, damaged);
      const std::optional<double> first = oracle.firstChangedTime();
      ASSERT_TRUE(first) << "the move changes no frame";
      const video::TimeSpan inside{std::max(0.0, *first - 0.3), *first + 0.25};
      std::optional<std::string> seen[3];
      for (std::size_t t = 0; t < kThreadCounts.size(); ++t) {
        const int threads = kThreadCounts[t];
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const fixtures::ReaderAnswer calls[] = {
            fixtures::readFrames(damaged, std::nullopt, threads),
            shape.namedAtFirstChanged ? fixtures::ReaderAnswer{} : fixtures::readFrames(damaged, inside, threads),
            shape.namedAtFirstChanged ? fixtures::ReaderAnswer{} : sampled(damaged, threads)};
        // A later fragment's move shows only once the fragment after it is read: the whole file reads that far.
        for (std::size_t c = 0; c < (shape.namedAtFirstChanged ? 1 : std::size(calls)); ++c) {
          SCOPED_TRACE(c == 0 ? "the whole file" : c == 1 ? "a trim ending inside the moved fragment" : "samples");
          ASSERT_TRUE(calls[c].error) << "succeeded, though the frames from " << *first << " s stand out of place";
          EXPECT_NE(calls[c].error->find(damaged.filename().string()), std::string::npos) << *calls[c].error;
          const std::optional<double> named = namedTime(calls[c].error);
          ASSERT_TRUE(named) << *calls[c].error;
          EXPECT_LE(*named, *first + kNamedPrecision) << *calls[c].error;
          if (c == 0 && shape.namedAtFirstChanged) {
            EXPECT_NEAR(*named, *first, kNamedPrecision) << *calls[c].error;
          }
          if (t == 0) seen[c] = calls[c].error;
          EXPECT_EQ(calls[c].error, seen[c]) << "another answer on another thread count";
        }
      }
    }
  }
}

// A first fragment whose stated start is zeroed sends its times back to the start of the file: every trim across the
// step, and the samples, end with a failure that names the file and a time, in plain words.
TEST(EvidenceBeforeHandOn, AFirstFragmentStartZeroedEndsEveryReading) {
  fixtures::ScratchFolder scratch{"tarnwick-evidence-zeroed-start-"};
  const fs::path original = fs::path(TARNWICK_SOURCE_DIR) / "tests" / "data" / "fragdur-aac-24k-pauses.mp4";
  std::string bytes = fixtures::readFile(original);
  constexpr std::size_t kVideoStart = 102682;  // the first moof's video tfdt, version 1: where the table ends
  ASSERT_EQ(bytes.compare(kVideoStart - 8, 4, "tfdt"), 0);
  std::fill_n(bytes.begin() + kVideoStart, 8, '\0');
  const fs::path damaged = scratch / "zeroed.mp4";
  fixtures::writeFile(damaged, bytes);
  const double first = Oracle(original, damaged).firstChangedTime().value_or(0);
  ASSERT_GT(first, 3.0);
  const std::vector<std::optional<video::TimeSpan>> trims{video::TimeSpan{3.0, 4.0}, video::TimeSpan{2.433, 4.433},
                                                          std::nullopt};
  for (const int threads : kThreadCounts) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::vector<fixtures::ReaderAnswer> answers;
    for (const std::optional<video::TimeSpan>& trim : trims) answers.push_back(fixtures::readFrames(damaged, trim, threads));
    answers.push_back(fixtures::sampleFramesInTurn(damaged, {0.45, 1.34, 2.24, 3.13, 4.03, 4.92, 5.82, 6.71, 7.61},
                                                   kTolerance, threads));
    for (const fixtures::ReaderAnswer& answer : answers) {
      ASSERT_TRUE(answer.error);
      EXPECT_NE(answer.error->find(damaged.string()), std::string::npos) << *answer.error;
      EXPECT_LE(namedTime(answer.error).value_or(1e9), first + kNamedPrecision) << *answer.error;
    }
  }
}

// `bytes` with the 32-bit number `delta` added to, `at` bytes after the first `type` box's type starts.
std::string withNumberMoved(std::string bytes, std::string_view type, std::size_t at, std::int64_t delta) {
  const std::size_t found = bytes.find(type);
  EXPECT_NE(found, std::string::npos) << type;
  if (found == std::string::npos) return bytes;
  writeBig32(bytes, found + at, static_cast<std::uint32_t>(static_cast<std::int64_t>(readBig32(bytes, found + at)) + delta));
  return bytes;
}

// The last `stts` entry's count, moved by `delta`.
std::string withTableCountMoved(const std::string& bytes, std::int64_t delta) {
  const std::size_t stts = bytes.find("stts");
  const std::size_t entries = readBig32(bytes, stts + 8);
  return withNumberMoved(bytes, "stts", 12 + (entries - 1) * 8, delta);
}

// Each fact about a fragmented MP4 is held to the samples it describes before it overrules another: a time table
// that counts a sample more or fewer than the table holds, and a fragment's number damaged where the times agree,
// change no frame, so every call answers as on the file before; a recording whose table and fragments meet with
// negative composition offsets answers with every frame once, as its Matroska copy does. Damage those rules must still
// see is named at or before the first frame a one-thread decode shows otherwise, in the same words on every thread
// count, however the reading reaches it: a first fragment cut out after the table (its loss, from the slot after the
// table's last frame shown), a later fragment moved with pauses at the step into it and inside it (the samples, which
// seek into it, name what the whole file names), a first fragment moved later where the movie box lists none, a first
// fragment after the table zeroed where fragments start inside groups (the slots it leaves stay empty up to the next
// fragment).
TEST(EvidenceBeforeHandOn, EachFactIsHeldToTheSamplesItDescribes) {
  fixtures::ScratchFolder scratch{"tarnwick-evidence-held-facts-"};
  const auto write = [&](const std::string& name, const fixtures::VideoFixtureRecipe& recipe) {
    const fs::path path = scratch / name;
    fixtures::writeVideoFixture(path, recipe);
    return path;
  };
  const auto spreadOver = [](const fixtures::ReaderAnswer& whole) {
    std::vector<double> times;
    for (double t = 0.3; t < whole.frames.back().time; t += 0.7) times.push_back(t);
    return times;
  };

  // Untouched frames: every call answers as on the file the damage was made from.
  std::vector<double> paused;
  for (int n = 0; n < 180; ++n) paused.push_back(n * kFrame + (n >= 60 ? 1.0 : 0) + (n >= 100 ? 1.2 : 0));
  const fs::path plain = write("plain.mp4", {.width = 320, .height = 180, .frameTimes = fixtures::regularFrameTimes(180, 30),
                                             .keyframeInterval = 60, .muxerOptions = {{"movflags", "frag_keyframe"}}});
  const fs::path pausedBFrames = write("paused.mp4", {.width = 320, .height = 180, .frameTimes = paused,
                                                      .keyframeInterval = 60, .bFrames = 3,
                                                      .muxerOptions = {{"movflags", "frag_keyframe"}},
                                                      .x264Preset = "veryfast", .movingTexture = true});
  // GStreamer's killed recording, paused 2 s before its second fragment (its start raised, its number in step).
  const std::string kept = fixtures::readFile(fs::path(TARNWICK_SOURCE_DIR) / "tests" / "data" / "gst-first-moov-killed.mp4");
  const fs::path gstPaused = scratch / "gst paused.mp4";
  fixtures::writeFile(gstPaused, withFragmentStart(kept, 2, 2 * trackTimescale(kept), false));
  struct Untouched {
    const char* name;
    fs::path original;
    std::string bytes;
  };
  const std::vector<Untouched> untouched{
      {"a time table counting a sample more", plain, withTableCountMoved(fixtures::readFile(plain), 1)},
      {"a time table counting a sample fewer", plain, withTableCountMoved(fixtures::readFile(plain), -1)},
      {"B-frames and pauses, a sample more", pausedBFrames, withTableCountMoved(fixtures::readFile(pausedBFrames), 1)},
      {"B-frames and pauses, a sample fewer", pausedBFrames, withTableCountMoved(fixtures::readFile(pausedBFrames), -1)},
      {"a paused GStreamer recording, its first number 5", gstPaused,
       withNumberMoved(fixtures::readFile(gstPaused), "mfhd", 8, 4)},
  };
  for (const Untouched& row : untouched) {
    SCOPED_TRACE(row.name);
    const fs::path damaged = scratch / "untouched.mp4";
    fixtures::writeFile(damaged, row.bytes);
    const fixtures::ReaderAnswer whole = fixtures::readFrames(row.original, std::nullopt, 1);
    ASSERT_FALSE(whole.error) << *whole.error;
    const double last = whole.frames.back().time;
    const std::vector<double> times = spreadOver(whole);
    for (const int threads : kThreadCounts) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const fixtures::ReaderAnswer read = fixtures::readFrames(damaged, std::nullopt, threads);
      ASSERT_FALSE(read.error) << *read.error;
      EXPECT_EQ(read.frames, whole.frames);
      const video::TimeSpan across{last / 4, last * 3 / 4};
      const fixtures::ReaderAnswer trim = fixtures::readFrames(damaged, across, threads);
      ASSERT_FALSE(trim.error) << *trim.error;
      EXPECT_EQ(shownBetween(trim, across.start, across.end), shownBetween(whole, across.start, across.end));
      const fixtures::ReaderAnswer samples = fixtures::sampleFramesInTurn(damaged, times, kTolerance, threads);
      ASSERT_FALSE(samples.error) << *samples.error;
      EXPECT_EQ(samples.frames, fixtures::sampleFramesInTurn(row.original, times, kTolerance, 1).frames);
    }
  }

  {
    SCOPED_TRACE("negative composition offsets where the table and the fragments meet, inside a group");
    std::vector<double> times;
    for (int n = 0; n < 254; ++n) times.push_back(n / 60.0);
    const fs::path copy = write("negative offsets.mkv", {.width = 320, .height = 180, .frameTimes = times,
                                                         .keyframeInterval = 180, .bFrames = 3,
                                                         .x264Preset = "veryfast", .movingTexture = true});
    const fs::path fragmented = scratch / "negative offsets.mp4";
    fixtures::remuxVideoFixture(copy, fragmented,
                                {.muxerOptions = {{"movflags", "default_base_moof+negative_cts_offsets"},
                                                  {"frag_duration", "2000000"}}});
    ASSERT_GT(video::mp4SampleTableEnd(fragmented.string(), 1).value_or(0), 0u) << "the movie box lists samples";
    const fixtures::ReaderAnswer expected = fixtures::readFrames(copy, std::nullopt, 1);
    ASSERT_FALSE(expected.error) << *expected.error;
    for (const int threads : kThreadCounts) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const fixtures::ReaderAnswer read = fixtures::readFrames(fragmented, std::nullopt, threads);
      ASSERT_FALSE(read.error) << *read.error;
      ASSERT_EQ(read.frames.size(), expected.frames.size());
      for (std::size_t i = 0; i < read.frames.size(); ++i) {
        EXPECT_NEAR(read.frames[i].time, expected.frames[i].time, 1e-3) << "frame " << i;
        EXPECT_EQ(read.frames[i].pixels, expected.frames[i].pixels) << "frame " << i;
      }
    }
  }

  // Damage still named.
  std::vector<double> skipping;
  for (int n = 0; n < 210; ++n) {
    if ((n < 40 || n > 70) && n % 13 != 6) skipping.push_back(n * kFrame);
  }
  std::vector<double> twoPauses;
  for (int n = 0; n < 240; ++n) twoPauses.push_back(n * kFrame + (n >= 120 ? 1.0 : 0) + (n >= 150 ? 0.8 : 0));
  const fs::path hevcSkipping = write("hevc skipping.mp4", {.width = 320, .height = 180, .frameTimes = skipping,
                                                            .keyframeInterval = 45, .bFrames = 4, .encoder = "libx265",
                                                            .muxerOptions = {{"movflags", "frag_keyframe"}}});
  const fs::path pausedTwice = write("paused twice.mp4", {.width = 320, .height = 180, .frameTimes = twoPauses,
                                                          .keyframeInterval = 60,
                                                          .muxerOptions = {{"movflags", "frag_keyframe"}},
                                                          .movingTexture = true});
  const fs::path emptyMovieBox = write("empty movie box.mp4", {.width = 320, .height = 180,
                                                               .frameTimes = fixtures::regularFrameTimes(180, 30),
                                                               .keyframeInterval = 30, .bFrames = 2,
                                                               .muxerOptions = {{"movflags", "frag_keyframe+empty_moov"}},
                                                               .movingTexture = true});
  const fs::path midGroup = write("fragments inside groups.mp4", {.width = 320, .height = 240,
                                                                   .frameTimes = fixtures::regularFrameTimes(180, 30),
                                                                   .keyframeInterval = 10, .bFrames = 3,
                                                                   .muxerOptions = {{"frag_duration", "700000"}},
                                                                   .movingTexture = true});
  const auto firstFragmentCut = [](const std::string& bytes) {
    const std::vector<std::size_t> at{static_cast<std::size_t>(bytes.find("moof") - 4)};
    const std::size_t next = bytes.find("moof", at.front() + 8) - 4;
    return bytes.substr(0, at.front()) + bytes.substr(next);
  };
  struct Damaged {
    const char* name;
    fs::path original;
    std::string bytes;
    std::optional<std::string_view> words;  // the failure's words, where they matter
    bool oneFact = true;  // one fact spoils every call, so the samples, which seek, name what the whole file names
  };
  const std::string skippingBytes = fixtures::readFile(hevcSkipping);
  const std::string emptyBytes = fixtures::readFile(emptyMovieBox);
  const std::vector<Damaged> damagedRows{
      {"HEVC with B-frames and skips, the first fragment after the table cut out", hevcSkipping,
       firstFragmentCut(skippingBytes), "a fragment of its data is missing"},
      {"paused into the second fragment and inside it, that fragment a frame later", pausedTwice,
       withFragmentStart(fixtures::readFile(pausedTwice), 2, trackTimescale(fixtures::readFile(pausedTwice)) / 30,
                         false),
       std::nullopt},
      {"no samples in the movie box, the first fragment four frames later", emptyMovieBox,
       withFragmentStart(emptyBytes, 1, 4 * trackTimescale(emptyBytes) / 30, false), std::nullopt},
      {"fragments inside groups, the first one after the table zeroed", midGroup,
       withFragmentStart(fixtures::readFile(midGroup), 1, 0, true), std::nullopt, false},
  };
  for (const Damaged& row : damagedRows) {
    SCOPED_TRACE(row.name);
    const fs::path damaged = scratch / "damaged.mp4";
    fixtures::writeFile(damaged, row.bytes);
    const Oracle oracle(row.original, damaged);
    const std::optional<double> first = oracle.firstChangedTime();
    ASSERT_TRUE(first) << "the damage changes no frame";
    const fixtures::ReaderAnswer whole = fixtures::readFrames(row.original, std::nullopt, 1);
    ASSERT_FALSE(whole.error) << *whole.error;
    const std::vector<double> times = spreadOver(whole);
    const video::TimeSpan across{std::max(0.0, *first - 1.0), *first + 0.5};
    std::optional<std::string> seen[3];
    for (const int threads : kThreadCounts) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const fixtures::ReaderAnswer calls[] = {fixtures::readFrames(damaged, std::nullopt, threads),
                                              fixtures::readFrames(damaged, across, threads),
                                              fixtures::sampleFramesInTurn(damaged, times, kTolerance, threads)};
      for (std::size_t c = 0; c < std::size(calls); ++c) {
        SCOPED_TRACE(c == 0 ? "the whole file" : c == 1 ? "a trim across the damage" : "samples");
        if (c == 2 && !calls[c].error) {
          // Seeking past the damage, the samples may all stand where they were recorded.
          EXPECT_EQ(calls[c].frames, fixtures::sampleFramesInTurn(row.original, times, kTolerance, 1).frames);
          continue;
        }
        ASSERT_TRUE(calls[c].error) << "succeeded, though the frames from " << *first << " s changed";
        const std::optional<double> named = namedTime(calls[c].error);
        ASSERT_TRUE(named) << *calls[c].error;
        EXPECT_LE(*named, *first + kNamedPrecision) << *calls[c].error;
        if (row.words) {
          EXPECT_NE(calls[c].error->find(*row.words), std::string::npos) << *calls[c].error;
        }
        if (!seen[c]) seen[c] = calls[c].error;
        EXPECT_EQ(calls[c].error, seen[c]) << "another answer on another thread count";
      }
      if (calls[2].error && row.oneFact) {
        EXPECT_EQ(namedTime(calls[2].error), namedTime(calls[0].error)) << "the samples seek: " << *calls[2].error;
      }
    }
  }
}

// The first box of each type in `path`, each inside the one before (from the top level), in bytes.
std::optional<std::size_t> boxAt(const std::string& bytes, std::initializer_list<std::string_view> path) {
  std::size_t begin = 0, end = bytes.size();
  std::optional<std::size_t> found;
  for (const std::string_view type : path) {
    found.reset();
    for (std::size_t at = begin; !found && at + 8 <= end;) {
      const std::size_t size = readBig32(bytes, at);
      if (size < 8 || size > end - at) return std::nullopt;
      if (bytes.compare(at + 4, 4, type) == 0) found = at;
      at += size;
    }
    if (!found) return std::nullopt;
    begin = *found + 8;
    end = *found + readBig32(bytes, *found);
  }
  return found;
}

// A packet the decoder refuses is lost wherever it lies, the stream's first included, though FFmpeg's parser takes
// the keyframe flag from a packet it cannot read: the first keyframe's NAL length broken, the chunk offset of the
// table in front of a crash-safe recording's fragments moved (every sample it lists is garbage), and an HEVC
// fragment's run counting five samples more than it holds (garbage, then a read that fails). Each call that needs a
// frame a one-thread decode shows otherwise fails naming a time at or before it, the same on every thread count;
// the others, and every call on the intact originals, answer as the originals do.
TEST(EvidenceBeforeHandOn, ARefusedPacketIsALossWhereverItLiesTheStreamsFirstIncluded) {
  const fixtures::VideoFixtureRecipe plain{.width = 320,
                                           .height = 180,
                                           .frameTimes = fixtures::regularFrameTimes(180, 30),
                                           .keyframeInterval = 60,
                                           .audioDuration = 6.0,
                                           .movingTexture = true};
  fixtures::VideoFixtureRecipe crashSafe = plain;
  crashSafe.audioDuration.reset();
  crashSafe.muxerOptions = {{"movflags", "frag_keyframe"}};
  fixtures::VideoFixtureRecipe hevc = crashSafe;
  hevc.encoder = "libx265";
  hevc.keyframeInterval = 30;
  struct Row {
    const char* name;
    fixtures::VideoFixtureRecipe recipe;
    std::function<void(std::string&, const fs::path&)> damage;
    double firstChanged;
    std::vector<double> samples;
  };
  const std::vector<video::TimeSpan> trims{{0, 2}, {0.5, 1.5}, {2.5, 4}};
  const std::vector<double> spread{0.6, 1.8, 3.0, 4.2, 5.4};
  const std::vector<Row> rows{
      {"the first keyframe's NAL length broken", plain,
       [](std::string& bytes, const fs::path& original) {
         writeBig32(bytes, static_cast<std::size_t>(fixtures::videoPackets(original).front().position), 0x7fffffff);
       },
       0.0, spread},
      {"the movie box's chunk offset moved in front of fragments", crashSafe,
       [](std::string& bytes, const fs::path&) {
         const std::optional<std::size_t> stco = boxAt(bytes, {"moov", "trak", "mdia", "minf", "stbl", "stco"});
         ASSERT_TRUE(stco);
         writeBig32(bytes, *stco + 16, readBig32(bytes, *stco + 16) + 1000);
       },
       0.0, spread},
      {"HEVC, the first fragment's run counting five samples more", hevc,
       [](std::string& bytes, const fs::path&) {
         const std::optional<std::size_t> trun = boxAt(bytes, {"moof", "traf", "trun"});
         ASSERT_TRUE(trun);
         writeBig32(bytes, *trun + 12, readBig32(bytes, *trun + 12) + 5);
       },
       // A seek through the fragments' index reaches the whole ones after the garbage: samples there may answer.
       2.0, {0.6, 1.8}},
  };
  fixtures::ScratchFolder scratch{"tarnwick-evidence-refused-first-"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path original = scratch / "original.mp4", damaged = scratch / "damaged.mp4";
    fixtures::writeVideoFixture(original, row.recipe);
    std::string bytes = fixtures::readFile(original);
    row.damage(bytes, original);
    fixtures::writeFile(damaged, bytes);
    const Oracle oracle(original, damaged);
    ASSERT_NEAR(oracle.firstChangedTime().value_or(-1), row.firstChanged, 1e-3);

    struct Call {
      std::string name;
      std::function<fixtures::ReaderAnswer(const fs::path&, int)> run;
      std::function<std::vector<fixtures::ShownFrame>(const fixtures::ReaderAnswer&)> shown;
      std::optional<double> spoilt;  // the first frame it needs that the damage changed
    };
    const auto everyFrame = [](const fixtures::ReaderAnswer& answer) { return answer.frames; };
    std::vector<Call> calls{{"the whole file",
                             [](const fs::path& path, int threads) {
                               return fixtures::readFrames(path, std::nullopt, threads);
                             },
                             everyFrame, oracle.firstChangedTime()}};
    for (const video::TimeSpan& trim : trims) {
      calls.push_back({"a trim " + std::to_string(trim.start) + " - " + std::to_string(trim.end) + " s",
                       [trim](const fs::path& path, int threads) { return fixtures::readFrames(path, trim, threads); },
                       [trim](const fixtures::ReaderAnswer& answer) {
                         return shownBetween(answer, trim.start, trim.end);
                       },
                       oracle.firstChanged(trim.start, trim.end)});
    }
    calls.push_back({"samples",
                     [&](const fs::path& path, int threads) {
                       return fixtures::sampleFramesInTurn(path, row.samples, kTolerance, threads);
                     },
                     everyFrame,
                     oracle.firstChanged(row.samples.front() - kTolerance, row.samples.back() + kTolerance)});
    for (const Call& call : calls) {
      SCOPED_TRACE(call.name);
      const fixtures::ReaderAnswer intact = call.run(original, 1);
      ASSERT_FALSE(intact.error) << *intact.error;
      std::optional<std::string> seen;
      for (const int threads : kThreadCounts) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const fixtures::ReaderAnswer again = call.run(original, threads);
        EXPECT_FALSE(again.error) << again.error.value_or("");
        EXPECT_EQ(call.shown(again), call.shown(intact));
        const fixtures::ReaderAnswer answer = call.run(damaged, threads);
        if (call.spoilt) {
          ASSERT_TRUE(answer.error) << "succeeded, though the frame at " << *call.spoilt << " s is not the original's";
          EXPECT_NE(answer.error->find(damaged.filename().string()), std::string::npos) << *answer.error;
          const std::optional<double> named = namedTime(answer.error);
          ASSERT_TRUE(named) << *answer.error;
          EXPECT_LE(*named, *call.spoilt + kNamedPrecision) << *answer.error;
        } else {
          EXPECT_FALSE(answer.error) << answer.error.value_or("");
          EXPECT_EQ(call.shown(answer), call.shown(intact));
        }
        if (threads == kThreadCounts.front()) seen = answer.error;
        EXPECT_EQ(answer.error, seen) << "another answer on another thread count";
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick
