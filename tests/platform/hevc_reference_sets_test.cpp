/*
 * Encodes short clips with libx265 and checks what the parser reads from slice headers about the
 * earlier pictures a decoder must keep. The helpers open an MP4, pass its configuration record to
 * the parser and walk the length-prefixed units of each packet. The first test then treats each
 * inner picture as lost and asks its two neighbours whether it could still be needed. The other
 * tests alter single bytes or inputs to see when the parser gives no answer, and what it says of
 * IDR pictures.
 */
#include "platform/video/hevc_reference_sets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/video/ffmpeg_support.h"
#include "tests/helpers/scratch_folder.h"
#include "tests/helpers/video_fixtures.h"

namespace tarnwick::video {
namespace {

namespace fs = std::filesystem;

struct Picture {
  int type = 0;
  // Empty when the parser could not read the slice header.
  std::optional<HevcKeptPictures> kept;
};

// Every picture of an HEVC MP4 in decoding order, with its first slice's unit type and what it keeps.
std::vector<Picture> picturesOf(const fs::path& path) {
  InputFormatPtr format = openInputFile(path.string());
  const AVCodecParameters& codec = *format->streams[0]->codecpar;
  HevcReferenceSets sets(std::span<const std::uint8_t>(codec.extradata, static_cast<std::size_t>(codec.extradata_size)));
  std::vector<Picture> pictures;
  PacketPtr packet = makePacket();
  while (av_read_frame(format.get(), packet.get()) >= 0) {
    const std::span<const std::uint8_t> data(packet->data, static_cast<std::size_t>(packet->size));
    // Each unit follows a four-byte big-endian length, which the length itself does not count: 00
    // 00 01 2C means 300 bytes, so the next unit starts 304 further on.
    for (std::size_t at = 0; at + 4 <= data.size();) {
      const std::size_t length = static_cast<std::size_t>(data[at]) << 24 | static_cast<std::size_t>(data[at + 1]) << 16 |
                                 static_cast<std::size_t>(data[at + 2]) << 8 | data[at + 3];
      const std::span<const std::uint8_t> unit = data.subspan(at + 4, length);
      // The type is the six bits below the top bit of the first header byte: 0x26 gives 19.
      const int type = (unit[0] >> 1) & 0x3f;
      // Units are noted in stream order and before the slice is read, so that parameter sets
      // carried inside the packet are known by then.
      sets.noteUnit(unit);
      // Types below 32 are slices; parameter sets and SEI messages lie above. Stopping at the
      // first slice gives one entry per packet, however many slices the picture has.
      if (type < 32) {
        pictures.push_back({type, sets.keptBy(unit)});
        break;
      }
      at += 4 + length;
    }
    av_packet_unref(packet.get());
  }
  return pictures;
}

// Below 16 the even types mark pictures that others of the same temporal sub-layer do not refer
// to. The bound matters, since 20, an IDR type, is even too.
bool subLayerNonReference(int type) { return type < 16 && type % 2 == 0; }

std::vector<std::uint8_t> configurationOf(const fs::path& path) {
  InputFormatPtr format = openInputFile(path.string());
  const AVCodecParameters& codec = *format->streams[0]->codecpar;
  return {codec.extradata, codec.extradata + codec.extradata_size};
}

// The first slice segment of the `index`th picture (from 0) of an HEVC MP4, header bytes first.
std::vector<std::uint8_t> firstSliceOf(const fs::path& path, int index) {
  InputFormatPtr format = openInputFile(path.string());
  PacketPtr packet = makePacket();
  std::vector<std::uint8_t> slice;
  // Counts packets, one per picture, and stops once a slice is found. An index past the end leaves
  // the result empty, which callers must check before touching its bytes.
  for (int seen = 0; slice.empty() && av_read_frame(format.get(), packet.get()) >= 0; ++seen) {
    if (seen == index) {
      for (std::size_t at = 0; at + 4 <= static_cast<std::size_t>(packet->size);) {
        const std::size_t length = static_cast<std::size_t>(packet->data[at]) << 24 |
                                   static_cast<std::size_t>(packet->data[at + 1]) << 16 |
                                   static_cast<std::size_t>(packet->data[at + 2]) << 8 | packet->data[at + 3];
        if (((packet->data[at + 4] >> 1) & 0x3f) < 32) {
          // Copied out because the packet's buffer is released at the end of this pass.
          slice.assign(packet->data + at + 4, packet->data + at + 4 + length);
          break;
        }
        at += 4 + length;
      }
    }
    av_packet_unref(packet.get());
  }
  return slice;
}

TEST(HevcReferenceSets, APictureLostBetweenTwoReadIsKeptOnlyWhenSomePictureMayReferToIt) {
  const fixtures::ScratchFolder scratch("tarnwick-hevc-sets-");
  struct Shape {
    const char* name;
    int bFrames;
    bool openGop;
  };
  for (const Shape shape : {Shape{"B-frames in open groups", 4, true}, Shape{"three B-frames", 3, false},
                            Shape{"no B-frames", 0, false}}) {
    SCOPED_TRACE(shape.name);
    const fs::path path = scratch.path() / "pictures.mp4";
    fixtures::writeVideoFixture(path, {.width = 160, .height = 96, .frameTimes = fixtures::regularFrameTimes(75, 30),
                                       .keyframeInterval = 30, .bFrames = shape.bFrames, .openGop = shape.openGop,
                                       .encoder = "libx265", .movingTexture = true});
    const std::vector<Picture> pictures = picturesOf(path);
    ASSERT_GT(pictures.size(), 70u);
    int unreferenced = 0, referenced = 0;
    // Picture i plays the lost one, so it needs a neighbour on both sides: the first and last
    // pictures are left out.
    for (std::size_t i = 1; i + 1 < pictures.size(); ++i) {
      SCOPED_TRACE("picture " + std::to_string(i) + " of type " + std::to_string(pictures[i].type));
      ASSERT_TRUE(pictures[i - 1].kept.has_value());
      ASSERT_TRUE(pictures[i + 1].kept.has_value());
      // A random access point starts decoding afresh, so its neighbour's loss is not judged here.
      if (pictures[i + 1].kept->randomAccess) continue;
      const bool kept = keepsPictureBetween(*pictures[i - 1].kept, *pictures[i + 1].kept);
      // The unit type is an independent witness for the answer. A reference picture that is not
      // kept is no failure, only left uncounted, as the last one before a new group may be.
      if (subLayerNonReference(pictures[i].type)) {
        EXPECT_FALSE(kept);
        ++unreferenced;
      } else if (kept) {
        ++referenced;
      }
    }
    // Every reference picture but the last of a group is kept by the picture read after it.
    EXPECT_GT(referenced, 0);
    // Without B-frames there may be no unreferenced picture at all, so a count of 0 is accepted
    // there.
    if (shape.bFrames > 0) {
      EXPECT_GT(unreferenced, 0);
    }
  }
}

TEST(HevcReferenceSets, WhatCannotBeReadIsNotTold) {
  const fixtures::ScratchFolder scratch("tarnwick-hevc-sets-");
  const fs::path path = scratch.path() / "pictures.mp4";
  fixtures::writeVideoFixture(path, {.width = 160, .height = 96, .frameTimes = fixtures::regularFrameTimes(10, 30),
                                     .bFrames = 2, .encoder = "libx265"});
  const std::vector<std::uint8_t> config = configurationOf(path);
  // The second picture: a trailing one, which reads a reference set.
  const std::vector<std::uint8_t> slice = firstSliceOf(path, 1);
  ASSERT_FALSE(slice.empty());
  // The control: this slice reads well, so each refusal below comes from the one thing changed.
  EXPECT_TRUE(HevcReferenceSets(config).keptBy(slice).has_value());
  EXPECT_FALSE(HevcReferenceSets().keptBy(slice).has_value()) << "no parameter sets";
  EXPECT_FALSE(HevcReferenceSets(config).keptBy(std::span(slice).first(3)).has_value()) << "a cut header";
  std::vector<std::uint8_t> notFirst = slice;
  // Byte 2 is the first after the two-byte unit header, and its top bit says that the segment is
  // the picture's first.
  notFirst[2] &= 0x7f;
  EXPECT_FALSE(HevcReferenceSets(config).keptBy(notFirst).has_value()) << "a later slice segment";
}

// An IDR picture of either kind keeps nothing and counts from 0: its header has no order count or reference set to
// read (a decoder that takes one of the two for a trailing picture reads other fields as them).
TEST(HevcReferenceSets, AnIdrPictureOfEitherKindKeepsNothing) {
  const fixtures::ScratchFolder scratch("tarnwick-hevc-sets-");
  const fs::path path = scratch.path() / "pictures.mp4";
  fixtures::writeVideoFixture(path, {.width = 160, .height = 96, .frameTimes = fixtures::regularFrameTimes(10, 30),
                                     .bFrames = 2, .encoder = "libx265", .movingTexture = true});
  const HevcReferenceSets sets(configurationOf(path));
  std::vector<std::uint8_t> idr = firstSliceOf(path, 0);
  ASSERT_FALSE(idr.empty());
  for (const int type : {19, 20}) {  // IDR_W_RADL, IDR_N_LP
    SCOPED_TRACE("type " + std::to_string(type));
    // Replaces only the six type bits: 19 becomes 0x26 and 20 becomes 0x28 when the kept bits are
    // zero. Both kinds are thus read from the same slice body.
    idr[0] = static_cast<std::uint8_t>((idr[0] & 0x81) | type << 1);
    const std::optional<HevcKeptPictures> kept = sets.keptBy(idr);
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(kept->randomAccess);
    EXPECT_EQ(kept->orderLsb, 0u);
    EXPECT_EQ(kept->count, 0);
  }
}

}  // namespace
}  // namespace tarnwick::video
