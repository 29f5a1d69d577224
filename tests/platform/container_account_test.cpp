#include "platform/video/container_account.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/video/mp4_sample_table.h"
#include "platform/video/tick_math.h"
#include "tests/helpers/damage_corpus.h"
#include "tests/helpers/scratch_folder.h"
#include "tests/helpers/video_fixtures.h"
#include "tests/helpers/video_probe.h"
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
  const auto note = [&](const std::optional<ContainerAccount::MissingSamples>& missing) {
    if (missing) starts.push_back(static_cast<double>(missing->start) * av_q2d(stream.time_base));
  };
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    note(account.notePacket(*packet, (packet->flags & AV_PKT_FLAG_KEY) != 0));
    av_packet_unref(packet.get());
  }
  note(account.settleLoss(Judging::atEnd));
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

TEST(ContainerAccount, AFragmentLostFromAFileWithAFramePerFragmentIsAtThatFramesTime) {
  fixtures::ScratchFolder scratch("tarnwick-container-account-");
  struct Case {
    const char* name;
    int bFrames;
    bool lostReferenced;  // the lost frame is one other frames refer to
  };
  // A picture nothing refers to is shown before frames read ahead of it: its own time, not the next one's.
  const Case cases[] = {{"no B-frames", 0, true}, {"a B-frame nothing refers to", 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path plain = scratch / "plain.mp4", fragmented = scratch / "fragmented.mp4";
    fixtures::writeVideoFixture(plain, {.frameTimes = fixtures::regularFrameTimes(90, 30), .keyframeInterval = 30,
                                        .bFrames = c.bFrames});
    fixtures::remuxVideoFixture(
        plain, fragmented, {.muxerOptions = {{"movflags", "frag_every_frame+empty_moov+default_base_moof"}}});
    // The first frame of the kind past the first second: its fragment is the one after the sample's index.
    const std::vector<fixtures::SampleFacts> samples = fixtures::h264SampleFacts(fragmented);
    const auto lost = std::ranges::find_if(samples, [&](const fixtures::SampleFacts& sample) {
      return sample.seconds > 1.2 && sample.referenced == c.lostReferenced;
    });
    ASSERT_NE(lost, samples.end());
    const int fragment = static_cast<int>(lost - samples.begin()) + 1;
    const fs::path copy = scratch / "copy.mp4";
    fixtures::writeFile(copy, withBoxRenamed(fixtures::readFile(fragmented), "moof", fragment, "free"));
    const std::vector<double> starts = missingStarts(copy);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_NEAR(starts.front(), lost->seconds, 1e-3);
  }
}

TEST(ContainerAccount, EveryClusterLostFromTheMiddleIsFoundReadingOnlyAsFarAsAsked) {
  fixtures::ScratchFolder scratch("tarnwick-container-account-");
  const fs::path encoded = scratch / "clip.mp4", remuxed = scratch / "clip.mkv", copy = scratch / "copy.mkv";
  fixtures::writeVideoFixture(encoded, {.width = 240, .height = 528, .frameTimes = fixtures::regularFrameTimes(360, 30),
                                        .keyframeInterval = 30, .bFrames = 2, .movingTexture = true});
  fixtures::remuxVideoFixture(encoded, remuxed, {.muxerOptions = {{"cluster_time_limit", "1000"}}});
  const std::string bytes = fixtures::readFile(remuxed);
  const std::vector<fixtures::MatroskaCluster> clusters = fixtures::matroskaClusters(bytes);
  ASSERT_EQ(clusters.size(), 12u);
  // Clusters 3 and 6 (a second each) cut out, the Segment's size left as written.
  fixtures::writeFile(copy, bytes.substr(0, clusters[3].position) +
                                bytes.substr(clusters[4].position, clusters[6].position - clusters[4].position) +
                                bytes.substr(clusters[7].position));
  InputFormatPtr format = openInputFile(copy.string());
  const AVStream& stream = *format->streams[0];
  ContainerAccount account(*format, stream, copy.string());
  ASSERT_TRUE(account.segmentCut());
  const auto seconds = [&](std::int64_t ticks) { return static_cast<double>(ticks) * av_q2d(stream.time_base); };
  std::int64_t atOneSecond = -1;
  for (PacketPtr packet = makePacket(); atOneSecond < 0 && av_read_frame(format.get(), packet.get()) >= 0;) {
    if (seconds(packet->pts) >= 1.0) atOneSecond = packet->pos;
    av_packet_unref(packet.get());
  }
  const AVIOInterruptCB interrupt{nullptr, nullptr};
  // Asked as far as a second in, the scan has not read as far as the first hole; asked to the end, it finds both.
  EXPECT_TRUE(account.segmentHolesThrough(atOneSecond, interrupt).empty());
  const std::vector<SegmentHole>& holes = account.segmentHolesThrough(std::nullopt, interrupt);
  ASSERT_EQ(holes.size(), 2u);
  for (std::size_t i = 0; i < holes.size(); ++i) {
    const double lost = i == 0 ? 3.0 : 6.0;
    // Times in milliseconds: the frame after the last one read may start a millisecond late.
    EXPECT_NEAR(seconds(holes[i].start), lost, 2e-3);
    ASSERT_TRUE(holes[i].resumesAt);
    EXPECT_NEAR(seconds(*holes[i].resumesAt), lost + 1, 2e-3);
  }
}

TEST(ContainerAccount, AMatroskaFileThatLostOnlyItsIndexIsNotCutShortWhereverItsReadingStops) {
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
  struct Case {
    const char* name;
    double dataEnd;
    bool endedEarly;
    std::optional<std::string> says;
  };
  const Case cases[] = {
      {"every frame read", 2.0, false, std::nullopt},
      {"the last frame's end rounded", 2.0 - 1 / 90.0, false, std::nullopt},
      // Its last Cluster is whole: a reading that stops early stopped on its own, the file is not cut short.
      {"a reading that stopped early", 1.5, false, std::nullopt},
      // The element after the last frame (the index) is what was cut.
      {"the demuxer stopped inside an element", 2.0, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<LostStretch> lost = account.lossAtEnd(ticks(c.dataEnd), c.endedEarly);
    ASSERT_EQ(lost.has_value(), c.says.has_value()) << (lost ? lost->text : "");
    if (lost) {
      EXPECT_NE(lost->text.find(*c.says), std::string::npos) << lost->text;
    }
  }
}

TEST(ContainerAccount, WhatAFileLosesAtItsEndIsToldByItsBytesNeverByADurationOtherTracksSet) {
  fixtures::ScratchFolder scratch("tarnwick-container-account-");
  // Two seconds of video beside three of audio, or beside a subtitle that lasts three: either sets the file's
  // duration past the video's end.
  const fs::path withAudio = scratch / "audio.mkv", encoded = scratch / "clip.mp4", withSubtitle = scratch / "subtitle.mkv";
  fixtures::writeVideoFixture(withAudio, {.frameTimes = fixtures::regularFrameTimes(60, 30), .bFrames = 2,
                                          .audioDuration = 3.0});
  fixtures::writeVideoFixture(encoded, {.frameTimes = fixtures::regularFrameTimes(60, 30), .bFrames = 2});
  fixtures::remuxVideoFixture(encoded, withSubtitle, {.subtitleUntil = 3.0});
  // Fragments with audio beside the video: 777 bytes lost from the middle break the chain of boxes.
  const fs::path fragmented = scratch / "fragmented.mp4";
  fixtures::writeVideoFixture(fragmented, {.frameTimes = fixtures::regularFrameTimes(90, 30), .bFrames = 2,
                                           .audioDuration = 3.0, .fragmented = true});

  enum class Verdict { whole, cutShort, damaged };
  struct Case {
    std::string name;
    fs::path original;
    std::function<std::string(const std::string&)> damage;
    Verdict verdict;
  };
  const auto keep = [](const std::string& bytes) { return bytes; };
  const auto lastByteCut = [](const std::string& bytes) { return bytes.substr(0, bytes.size() - 1); };
  const auto indexCut = [](const std::string& bytes) {
    const std::vector<fixtures::MatroskaCluster> clusters = fixtures::matroskaClusters(bytes);
    return bytes.substr(0, clusters.back().end);
  };
  const auto lastClusterCut = [](const std::string& bytes) {
    const fixtures::MatroskaCluster last = fixtures::matroskaClusters(bytes).back();
    return bytes.substr(0, (last.position + last.end) / 2);
  };
  const auto middleDeleted = [](const std::string& bytes) {
    return bytes.substr(0, bytes.size() / 2) + bytes.substr(bytes.size() / 2 + 777);
  };
  const Case cases[] = {
      {"Matroska with audio, intact", withAudio, keep, Verdict::whole},
      {"Matroska with audio, its last byte (inside the index) cut", withAudio, lastByteCut, Verdict::whole},
      {"Matroska with audio, cut right after its last cluster", withAudio, indexCut, Verdict::whole},
      {"Matroska with audio, cut inside its last cluster", withAudio, lastClusterCut, Verdict::cutShort},
      {"Matroska with a subtitle, intact", withSubtitle, keep, Verdict::whole},
      {"Matroska with a subtitle, its last byte cut", withSubtitle, lastByteCut, Verdict::whole},
      {"Matroska with a subtitle, cut right after its last cluster", withSubtitle, indexCut, Verdict::whole},
      {"Matroska with a subtitle, cut inside its last cluster", withSubtitle, lastClusterCut, Verdict::cutShort},
      {"fragmented MP4 with audio, intact", fragmented, keep, Verdict::whole},
      {"fragmented MP4 with audio, 777 bytes lost from the middle", fragmented, middleDeleted, Verdict::damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path copy = scratch / ("copy" + c.original.extension().string());
    fixtures::writeFile(copy, c.damage(fixtures::readFile(c.original)));
    InputFormatPtr format = openInputFile(copy.string());
    const int videoIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ASSERT_GE(videoIndex, 0);
    ASSERT_GT(format->nb_streams, 1u) << "a track beside the video";
    const AVStream& stream = *format->streams[videoIndex];
    ContainerAccount account(*format, stream, copy.string());
    // Every packet read, as a reading to the end does.
    std::int64_t dataEnd = 0;
    PacketPtr packet = makePacket();
    while (av_read_frame(format.get(), packet.get()) >= 0) {
      if (packet->stream_index == videoIndex) {
        account.notePacket(*packet, (packet->flags & AV_PKT_FLAG_KEY) != 0);
        dataEnd = std::max(dataEnd, saturatedAdd(packet->pts, packet->duration));
      }
      av_packet_unref(packet.get());
    }
    const std::optional<LostStretch> lost = account.lossAtEnd(dataEnd, false);
    switch (c.verdict) {
      case Verdict::whole: EXPECT_FALSE(lost.has_value()) << lost->text; break;
      case Verdict::cutShort:
        ASSERT_TRUE(lost.has_value());
        EXPECT_EQ(lost->kind, LostStretch::Kind::cutShort) << lost->text;
        EXPECT_NE(lost->text.find("the file is cut short."), std::string::npos) << lost->text;
        break;
      case Verdict::damaged:
        ASSERT_TRUE(lost.has_value());
        EXPECT_EQ(lost->kind, LostStretch::Kind::damagedData) << lost->text;
        // Where the last packet read before the break ends: the 777 bytes lie about half way through the frames.
        EXPECT_GT(lost->start, 0.9) << lost->text;
        EXPECT_LT(lost->start, 2.5) << lost->text;
        EXPECT_NE(lost->text.find(" is damaged at "), std::string::npos) << lost->text;
        break;
    }
    if (c.original.extension() == ".mp4") {
      EXPECT_EQ(mp4BoxChainBreak(copy.string()).has_value(), c.verdict == Verdict::damaged);
    } else {
      EXPECT_EQ(matroskaFramesWhole(copy.string()), c.verdict == Verdict::whole);
    }
  }
}

// The keyframes a Matroska index lists, wherever the muxer put it (after the Clusters, or in space kept in front of
// them), and the composition offsets of an MP4's sample table: what a file cut short still says of the frames it lost.
TEST(ContainerAccount, AnIndexAndASampleTableReadAsTheDemuxerReadsThem) {
  const fs::path recorded = fs::path(TARNWICK_SOURCE_DIR) / "tests" / "data" / "h264-keyint25.mkv";
  fixtures::ScratchFolder scratch{"tarnwick-index-read-"};
  std::vector<std::int64_t> keyframes;
  {
    InputFormatPtr format = openInputFile(recorded.string());
    PacketPtr packet = makePacket();
    while (av_read_frame(format.get(), packet.get()) >= 0) {
      if (packet->flags & AV_PKT_FLAG_KEY) keyframes.push_back(packet->pts);
      av_packet_unref(packet.get());
    }
  }
  ASSERT_EQ(keyframes.size(), 10u);
  const fs::path cuesFirst = scratch / "cues first.mkv";
  fixtures::remuxVideoFixture(recorded, cuesFirst, {.muxerOptions = {{"reserve_index_space", "20000"}}});
  for (const fs::path& path : {recorded, cuesFirst}) {
    SCOPED_TRACE(path.filename().string());
    EXPECT_EQ(matroskaCueTimes(path.string(), 0), keyframes);
    EXPECT_EQ(matroskaCueTimes(path.string(), 1), keyframes);
    EXPECT_TRUE(matroskaCueTimes(path.string(), 2).empty()) << "no second track";
  }
  // Nothing that is no Matroska index: an MP4, and a file cut before its index.
  const fs::path mp4 = scratch / "index first.mp4";
  fixtures::remuxVideoFixture(recorded, mp4, {.muxerOptions = {{"movflags", "faststart"}}});
  EXPECT_TRUE(matroskaCueTimes(mp4.string(), 0).empty());
  const fs::path cut = scratch / "cut.mkv";
  fixtures::writeFile(cut, fixtures::readFile(recorded).substr(0, 200000));
  EXPECT_TRUE(matroskaCueTimes(cut.string(), 0).empty());

  // Each sample is shown its composition offset after it is decoded, give or take one shift for the whole track:
  // offsets in a `ctts` (version 0), in a `ctts` of version 1 with negative ones, and in fragments' runs of version 1.
  const auto expectOffsetsAsTheDemuxerReadsThem = [](const fs::path& path) {
    SCOPED_TRACE(path.filename().string());
    const std::optional<std::vector<std::int64_t>> offsets = mp4CompositionOffsets(path.string(), 1);
    ASSERT_TRUE(offsets);
    InputFormatPtr format = openInputFile(path.string());
    PacketPtr packet = makePacket();
    std::vector<std::int64_t> shownAfterDecoded;
    while (av_read_frame(format.get(), packet.get()) >= 0) {
      shownAfterDecoded.push_back(packet->pts - packet->dts);
      av_packet_unref(packet.get());
    }
    ASSERT_EQ(offsets->size(), shownAfterDecoded.size());
    std::ranges::sort(shownAfterDecoded);  // not all alike: B-frames
    ASSERT_NE(shownAfterDecoded.front(), shownAfterDecoded.back());
    format = openInputFile(path.string());
    std::optional<std::int64_t> shift;
    for (std::size_t i = 0; av_read_frame(format.get(), packet.get()) >= 0; ++i) {
      const std::int64_t own = packet->pts - packet->dts - (*offsets)[i];
      if (!shift) shift = own;
      EXPECT_EQ(own, *shift) << "sample " << i;
      av_packet_unref(packet.get());
    }
  };
  const fs::path data = fs::path(TARNWICK_SOURCE_DIR) / "tests" / "data";
  for (const fs::path& path : {mp4, data / "h264-negcts.mp4", data / "h264-negcts-frag.mp4"}) {
    expectOffsetsAsTheDemuxerReadsThem(path);
  }
  EXPECT_FALSE(mp4CompositionOffsets(mp4.string(), 2)) << "no such track";
  EXPECT_FALSE(mp4CompositionOffsets(recorded.string(), 1)) << "no MP4";
}

// A movie fragment whose runs claim more samples than the file has bytes: each sample holds at least one byte, so
// no such table is read, however few bytes the runs themselves take.
TEST(ContainerAccount, ARunClaimingMoreSamplesThanTheFileHoldsIsNoSampleTable) {
  fixtures::ScratchFolder scratch{"tarnwick-index-read-"};
  const fs::path plain = scratch / "plain.mp4", fragmented = scratch / "fragmented.mp4";
  fixtures::writeVideoFixture(plain, {.frameTimes = fixtures::regularFrameTimes(30, 30)});
  fixtures::remuxVideoFixture(plain, fragmented, {.muxerOptions = {{"movflags", "frag_keyframe+empty_moov"}}});
  const std::string bytes = fixtures::readFile(fragmented);
  const auto big32 = [](std::uint32_t value) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift & 0xff);
    return out;
  };
  const auto sizeAt = [&](std::size_t at) {
    std::uint32_t size = 0;
    for (std::size_t i = at; i < at + 4; ++i) size = size << 8 | static_cast<unsigned char>(bytes[i]);
    return size;
  };
  // The file type and movie boxes, in front of the first fragment.
  std::size_t movieEnd = 0;
  for (std::size_t last = 0; movieEnd + 8 <= bytes.size() && sizeAt(movieEnd) >= 8; movieEnd += sizeAt(movieEnd)) {
    if (bytes.compare(movieEnd + 4, 4, "moof") == 0) {
      ASSERT_EQ(bytes.compare(last + 4, 4, "moov"), 0) << "the movie box right before the first fragment";
      break;
    }
    last = movieEnd;
  }
  ASSERT_EQ(bytes.compare(movieEnd + 4, 4, "moof"), 0);
  const auto box = [&](const std::string& type, const std::string& body) {
    return big32(static_cast<std::uint32_t>(8 + body.size())) + type + body;
  };
  // Eight runs of version 0 with no field a sample (flags 0), each claiming 2^26 samples, for the video track (1).
  std::string runs;
  for (int i = 0; i < 8; ++i) runs += box("trun", big32(0) + big32(std::uint32_t{1} << 26));
  const std::string fragment =
      box("moof", box("mfhd", big32(0) + big32(1)) + box("traf", box("tfhd", big32(0) + big32(1)) + runs));
  ASSERT_LT(fragment.size(), 200u);
  const fs::path movie = scratch / "movie.mp4", hostile = scratch / "hostile.mp4";
  fixtures::writeFile(movie, bytes.substr(0, movieEnd));
  fixtures::writeFile(hostile, bytes.substr(0, movieEnd) + fragment);
  const std::optional<std::vector<std::int64_t>> none = mp4CompositionOffsets(movie.string(), 1);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty()) << "the movie box lists no sample";
  EXPECT_FALSE(mp4CompositionOffsets(hostile.string(), 1));
}

// Where a fragment's samples start (`tfdt`, 32 bits in version 0, 64 in version 1) and where the movie box's own
// samples end, read as the demuxer reads them: the first packet of each fragment is decoded at its start, and a
// crash-safe recording's first fragment starts where its movie box's table ends.
TEST(ContainerAccount, FragmentStartsAndTheMovieBoxTableEndReadAsTheDemuxerReadsThem) {
  fixtures::ScratchFolder scratch{"tarnwick-fragment-starts-"};
  const fs::path path = scratch / "crash-safe.mp4";
  fixtures::writeVideoFixture(path, {.frameTimes = fixtures::regularFrameTimes(90, 30),
                                     .keyframeInterval = 30,
                                     .bFrames = 2,
                                     .muxerOptions = {{"movflags", "frag_keyframe"}}});
  const std::vector<Mp4Fragment> fragments = mp4Fragments(path.string());
  ASSERT_EQ(fragments.size(), 2u);
  std::vector<std::int64_t> firstDecoded;
  {
    InputFormatPtr format = openInputFile(path.string());
    PacketPtr packet = makePacket();
    std::size_t next = 0;
    while (av_read_frame(format.get(), packet.get()) >= 0) {
      if (next < fragments.size() && packet->pos > fragments[next].position) {
        firstDecoded.push_back(packet->dts);
        ++next;
      }
      av_packet_unref(packet.get());
    }
  }
  ASSERT_EQ(firstDecoded.size(), fragments.size());
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    const Mp4Fragment::Track* track = fragments[i].track(1);
    ASSERT_TRUE(track && track->decodeStart);
    EXPECT_EQ(static_cast<std::int64_t>(*track->decodeStart), firstDecoded[i]) << "fragment " << i;
  }
  EXPECT_EQ(mp4SampleTableEnd(path.string(), 1), fragments.front().track(1)->decodeStart);
  EXPECT_FALSE(mp4SampleTableEnd(path.string(), 2)) << "no such track";
  EXPECT_FALSE(mp4SampleTableEnd((fs::path(TARNWICK_SOURCE_DIR) / "tests" / "data" / "h264-keyint25.mkv").string(), 1));

  // Both versions of the box, and one too short for its version.
  const auto big = [](std::uint64_t value, int bytes) {
    std::string out;
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out += static_cast<char>(value >> shift & 0xff);
    return out;
  };
  const auto box = [&](const std::string& type, const std::string& body) {
    return big(8 + body.size(), 4) + type + body;
  };
  const auto fragmentWith = [&](const std::string& start) {
    return box("moof", box("mfhd", big(0, 4) + big(7, 4)) + box("traf", box("tfhd", big(0, 4) + big(1, 4)) + start));
  };
  const fs::path crafted = scratch / "crafted.mp4";
  fixtures::writeFile(crafted, fragmentWith(box("tfdt", big(0, 4) + big(0x12345678, 4))) +
                                   fragmentWith(box("tfdt", big(0x01000000, 4) + big(0x123456789a, 8))) +
                                   fragmentWith(box("tfdt", big(0x01000000, 4) + big(0x1234, 4))));
  const std::vector<Mp4Fragment> read = mp4Fragments(crafted.string());
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].track(1)->decodeStart, std::optional<std::uint64_t>(0x12345678));
  EXPECT_EQ(read[1].track(1)->decodeStart, std::optional<std::uint64_t>(0x123456789a));
  EXPECT_FALSE(read[2].track(1)->decodeStart) << "version 1 needs 64 bits";
  EXPECT_EQ(read[2].sequence, std::optional<std::uint32_t>(7));
}

}  // namespace
}  // namespace tarnwick::video
