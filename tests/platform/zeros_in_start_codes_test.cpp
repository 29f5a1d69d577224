// H.264 and HEVC in start-code form, as transport streams carry them: zeros written over the middle of a slice
// leave a run of zeros with data after it, which the format allows only right before a start code, and which the
// decoder turns into other pixels without a word. The readers fail at (or before) the first frame a plain decode
// of the copy shows otherwise, in the same words on any number of threads; whole streams, with filler data and
// cabac_zero_words among their units, read as a decode from the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/helpers/damage_corpus.h"
#include "tests/helpers/reader_runs.h"
#include "tests/helpers/scratch_folder.h"
#include "tests/helpers/video_fixtures.h"
#include "tests/helpers/video_remux.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

constexpr double kNamedTime = 0.006;  // an error names its time to hundredths of a second
constexpr int kThreads[] = {1, 2, 8};

// One picture's elementary stream bytes (a PES packet's payload), as the offsets in the file that hold them.
struct Picture {
  std::int64_t pts = 0;
  std::vector<std::size_t> offsets;
};

// Bytes before each 188-byte packet of a transport stream: none, or in M2TS a 4-byte time code.
std::size_t packetLead(const std::string& file) {
  return file.size() > 4 && file[0] != 0x47 && file[4] == 0x47 ? 4 : 0;
}

std::vector<Picture> videoPictures(const std::string& file) {
  const std::size_t lead = packetLead(file);
  const std::size_t stride = 188 + lead;
  const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(file[at]); };
  std::vector<Picture> pictures;
  int videoPid = -1;
  for (std::size_t packet = lead; packet + 188 <= file.size(); packet += stride) {
    const int pid = (byte(packet + 1) & 0x1f) << 8 | byte(packet + 2);
    std::size_t payload = packet + 4;
    if (byte(packet + 3) & 0x20) payload += 1 + byte(packet + 4);
    if (byte(packet + 1) & 0x40 && byte(payload) == 0 && byte(payload + 1) == 0 && byte(payload + 2) == 1 &&
        byte(payload + 3) == 0xe0) {
      videoPid = pid;
      const std::size_t pts = payload + 9;
      pictures.push_back({(std::int64_t{byte(pts)} >> 1 & 7) << 30 | std::int64_t{byte(pts + 1)} << 22 |
                              std::int64_t{byte(pts + 2) >> 1} << 15 | std::int64_t{byte(pts + 3)} << 7 |
                              std::int64_t{byte(pts + 4)} >> 1,
                          {}});
      payload += 9 + byte(payload + 8);
    } else if (pid != videoPid || pictures.empty()) {
      continue;
    }
    for (std::size_t at = payload; at < packet + 188; ++at) pictures.back().offsets.push_back(at);
  }
  return pictures;
}

enum class Codec { h264, hevc };

// A NAL unit of a picture: where its header byte lies among the picture's bytes, and where it ends.
struct Unit {
  std::size_t begin = 0;
  std::size_t end = 0;
  int type = 0;
};

std::vector<Unit> unitsOf(const std::string& file, const Picture& picture, Codec codec) {
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(file[picture.offsets[i]]); };
  std::vector<Unit> units;
  for (std::size_t i = 0; i + 3 < picture.offsets.size(); ++i) {
    if (at(i) != 0 || at(i + 1) != 0 || at(i + 2) != 1) continue;
    if (!units.empty()) units.back().end = i;
    const std::uint8_t header = at(i + 3);
    units.push_back({i + 3, picture.offsets.size(), codec == Codec::h264 ? header & 0x1f : header >> 1 & 0x3f});
  }
  return units;
}

bool isSlice(const Unit& unit, Codec codec) { return codec == Codec::h264 ? unit.type == 1 : unit.type < 16; }

// The stream with zeros over 40 % of the slice of the largest picture shown after every picture decoded before it
// (a P picture: the B-frames shown before it refer to it), from `fromPercent` of its length on.
std::string withZerosOverAPSlice(const std::string& file, Codec codec, std::size_t fromPercent) {
  const std::vector<Picture> pictures = videoPictures(file);
  std::optional<Unit> chosen;
  const Picture* holder = nullptr;
  std::int64_t latest = pictures.empty() ? 0 : pictures.front().pts;
  for (const Picture& picture : pictures) {
    if (picture.pts <= latest) continue;
    latest = picture.pts;
    for (const Unit& unit : unitsOf(file, picture, codec)) {
      if (isSlice(unit, codec) && (!chosen || unit.end - unit.begin > chosen->end - chosen->begin)) {
        chosen = unit;
        holder = &picture;
      }
    }
  }
  if (!chosen) throw std::runtime_error("no P slice in the fixture");
  const std::size_t length = chosen->end - chosen->begin;
  const std::size_t begin = chosen->begin + length * fromPercent / 100;
  std::size_t end = begin + length * 4 / 10;
  // Zeros before 00 01 would make a start code, which the format allows.
  while (end < chosen->end && static_cast<std::uint8_t>(file[holder->offsets[end]]) <= 1) ++end;
  if (end >= chosen->end) throw std::runtime_error("the zeros would reach the slice's end");
  std::string copy = file;
  for (std::size_t i = begin; i < end; ++i) copy[holder->offsets[i]] = '\0';
  return copy;
}

// Writes to `copy` the zeros over a P slice that a plain decode turns into other pictures without logging an error
// (as over most slices): only the bytes can tell. Returns the time of the first frame shown otherwise.
double writeSilentlyZeroed(const fs::path& original, const fs::path& copy, Codec codec) {
  const std::string bytes = fixtures::readFile(original);
  for (const std::size_t fromPercent : {30, 20, 40, 10, 50}) {
    fixtures::writeFile(copy, withZerosOverAPSlice(bytes, codec, fromPercent));
    if (fixtures::decodeEveryFrame(copy).errors.empty()) return fixtures::firstLostFrame(original, copy);
  }
  throw std::runtime_error("the decoder complains of zeros wherever they lie");
}

// The stream with cabac_zero_words (00 00 03 00 00 03: zeros an encoder appends to a slice, escaped) after each
// picture that ends in a slice, where the last transport packet's stuffing has room for them.
std::string withCabacZeroWords(const std::string& file, Codec codec, int& padded) {
  const std::size_t lead = packetLead(file);
  const std::size_t stride = 188 + lead;
  constexpr char kZeroWords[] = {0, 0, 3, 0, 0, 3};
  std::string out = file;
  padded = 0;
  for (const Picture& picture : videoPictures(file)) {
    const std::vector<Unit> units = unitsOf(file, picture, codec);
    if (units.empty() || !isSlice(units.back(), codec)) continue;
    const std::size_t last = picture.offsets.back();
    const std::size_t packet = last - (last - lead) % stride;
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(file[at]); };
    // The adaptation field (its length, flags, then 0xff stuffing) gives up six bytes of stuffing to the payload.
    if (!(byte(packet + 3) & 0x20) || byte(packet + 4) < 7 || byte(packet + 4 + byte(packet + 4)) != 0xff ||
        byte(packet + 4 + byte(packet + 4) - 5) != 0xff) {
      continue;
    }
    out[packet + 4] = static_cast<char>(byte(packet + 4) - 6);
    const std::size_t payload = packet + 5 + byte(packet + 4);
    out.replace(payload - 6, 188 - (payload - packet), file, payload, 188 - (payload - packet));
    out.replace(packet + 182, 6, kZeroWords, 6);
    ++padded;
  }
  return out;
}

// Reads as `expected` (its MP4 original, read on one thread) and as a plain decode from the start, on any number
// of threads.
void expectWhole(const fs::path& stream, const fixtures::ReaderAnswer& expected) {
  ASSERT_FALSE(expected.error.has_value()) << *expected.error;
  const std::size_t decoded = fixtures::decodeEveryFrame(stream).frames.size();
  for (const int threads : kThreads) {
    SCOPED_TRACE(std::to_string(threads) + " decoder threads");
    const fixtures::ReaderAnswer whole = fixtures::readFrames(stream, std::nullopt, threads);
    ASSERT_FALSE(whole.error.has_value()) << *whole.error;
    ASSERT_EQ(whole.frames.size(), decoded);
    ASSERT_EQ(whole.frames.size(), expected.frames.size());
    for (std::size_t i = 0; i < whole.frames.size(); ++i) {
      EXPECT_EQ(whole.frames[i].pixels, expected.frames[i].pixels) << "frame " << i;
    }
  }
}

// Fails in the same words on any number of threads, at or before `firstLost`, naming the bytes.
void expectBrokenBytes(const fs::path& copy, double firstLost) {
  std::optional<std::string> said;
  for (const int threads : kThreads) {
    SCOPED_TRACE(std::to_string(threads) + " decoder threads");
    const fixtures::ReaderAnswer read = fixtures::readFrames(copy, std::nullopt, threads);
    const std::optional<double> named = fixtures::damagedAtNamed(read.error);
    ASSERT_TRUE(named.has_value()) << read.error.value_or("no error");
    EXPECT_LE(*named, firstLost + kNamedTime) << *read.error;
    EXPECT_NE(read.error->find("the frame data is broken: it holds bytes its format rules out"), std::string::npos)
        << *read.error;
    if (said) {
      EXPECT_EQ(*read.error, *said);
    }
    said = read.error;
    const fixtures::ReaderAnswer sampled = fixtures::sampleFrames(copy, {firstLost}, 1e-4, threads);
    EXPECT_EQ(fixtures::damagedAtNamed(sampled.error), named) << sampled.error.value_or("no error");
  }
}

fixtures::VideoFixtureRecipe screenRecording(Codec codec) {
  return {.width = 240,
          .height = 520,
          .frameTimes = fixtures::regularFrameTimes(90, 60),
          .keyframeInterval = 60,
          .bFrames = 3,
          .encoder = codec == Codec::h264 ? "libx264" : "libx265",
          .x264Preset = "veryfast",
          .movingTexture = true};
}

enum class Change {
  zerosOverAPSlice,
  fillerData,      // none: x264 at a constant bit rate pads pictures with filler data units (0xff bytes)
  cabacZeroWords,  // put after slices
};

struct Row {
  const char* name;
  Codec codec;
  const char* extension;  // .ts, or .m2ts for 192-byte packets
  Change change;
};

TEST(ZerosInStartCodeStreams, ARunOfZerosWithDataAfterItIsDamageAtTheFrameItSpoilsPaddingIsNot) {
  fixtures::ScratchFolder scratch("tarnwick-start-code-zeros-");
  const std::vector<Row> rows{{"zeros over an H.264 P slice", Codec::h264, ".ts", Change::zerosOverAPSlice},
                              {"zeros over an H.264 P slice", Codec::h264, ".m2ts", Change::zerosOverAPSlice},
                              {"H.264 with filler data", Codec::h264, ".ts", Change::fillerData},
                              {"H.264 with filler data", Codec::h264, ".m2ts", Change::fillerData},
                              {"H.264 with cabac_zero_words", Codec::h264, ".ts", Change::cabacZeroWords},
                              {"zeros over an HEVC P slice", Codec::hevc, ".ts", Change::zerosOverAPSlice},
                              {"zeros over an HEVC P slice", Codec::hevc, ".m2ts", Change::zerosOverAPSlice},
                              {"HEVC with cabac_zero_words", Codec::hevc, ".ts", Change::cabacZeroWords}};
  for (const Row& row : rows) {
    const std::string name = std::string(row.name) + row.extension;
    SCOPED_TRACE(name);
    const fs::path encoded = scratch / (name + ".mp4");
    fixtures::VideoFixtureRecipe spec = screenRecording(row.codec);
    if (row.change == Change::fillerData)
      spec.x264Params = "nal-hrd=cbr:bitrate=4000:vbv-maxrate=4000:vbv-bufsize=2000";
    fixtures::writeVideoFixture(encoded, spec);
    const fs::path original = scratch / (name + " original" + row.extension);
    fixtures::remuxVideoFixture(encoded, original);
    const fs::path copy = scratch / (name + row.extension);
    switch (row.change) {
      case Change::zerosOverAPSlice:
        expectBrokenBytes(copy, writeSilentlyZeroed(original, copy, row.codec));
        continue;
      case Change::fillerData: {
        const std::string bytes = fixtures::readFile(original);
        int fillers = 0;
        for (const Picture& picture : videoPictures(bytes)) {
          for (const Unit& unit : unitsOf(bytes, picture, row.codec)) fillers += unit.type == 12;
        }
        ASSERT_GT(fillers, 0);
        fs::copy_file(original, copy);
        break;
      }
      case Change::cabacZeroWords: {
        int padded = 0;
        fixtures::writeFile(copy, withCabacZeroWords(fixtures::readFile(original), row.codec, padded));
        ASSERT_GT(padded, 0);
        break;
      }
    }
    expectWhole(copy, fixtures::readFrames(encoded, std::nullopt, 1));
  }
}

}  // namespace
}  // namespace tarnwick
