#include "platform/video/picture_units.h"

#include "helpers/scratch_folder.h"
#include "helpers/video_fixtures.h"
#include "platform/video/ffmpeg_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::video {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Length-prefixed units, as MP4 and Matroska carry them.
Bytes prefixed(const std::vector<Bytes>& units, int lengthSize = 4) {
  Bytes packet;
  for (const Bytes& unit : units) {
    for (int i = lengthSize - 1; i >= 0; --i) packet.push_back(static_cast<std::uint8_t>(unit.size() >> (8 * i)));
    packet.insert(packet.end(), unit.begin(), unit.end());
  }
  return packet;
}

Bytes annexB(const std::vector<Bytes>& units) {
  Bytes packet;
  for (const Bytes& unit : units) {
    packet.insert(packet.end(), {0, 0, 0, 1});
    packet.insert(packet.end(), unit.begin(), unit.end());
  }
  return packet;
}

const Bytes kAvcC{1, 0x64, 0, 0x1f, 0xff, 0xe0, 0};  // four-byte lengths, no parameter sets
Bytes hvcC(int temporalLayers) {
  Bytes config(23, 0);
  config[0] = 1;
  config[21] = static_cast<std::uint8_t>(temporalLayers << 3 | 3);
  return config;
}

// H.264 units: an SEI with a recovery point of 13 reference pictures after a user-data message whose payload needs
// an emulation prevention byte; slices by type and nal_ref_idc.
const Bytes kRecoverySei{0x06, 0x05, 0x03, 0x00, 0x00, 0x03, 0x01, 0x06, 0x02, 0x1d, 0x00, 0x80};
const Bytes kRecoveryZeroSei{0x06, 0x06, 0x01, 0xc0, 0x80};
const Bytes kIdrSlice{0x65, 0x88, 0x84};
const Bytes kReferenceSlice{0x41, 0x9a, 0x02};
const Bytes kNonReferenceSlice{0x01, 0x9e, 0x04};
const Bytes kLowReferenceSlice{0x21, 0x9a, 0x02};  // nal_ref_idc 1: still a reference

TEST(PictureUnits, H264PicturesByTheirUnits) {
  struct Case {
    const char* name;
    Bytes packet;
    bool key;
    bool cleanStart;
    std::optional<int> recovery;
    bool reference;
  };
  const Case cases[] = {
      {"an IDR picture", prefixed({kIdrSlice}), true, true, std::nullopt, true},
      {"a recovery point flagged as a keyframe", prefixed({kRecoverySei, kReferenceSlice}), true, false, 13, true},
      {"a recovery point of its own picture", prefixed({kRecoveryZeroSei, kReferenceSlice}), true, false, 0, true},
      {"a keyframe flag on a P picture alone", prefixed({kReferenceSlice}), true, false, std::nullopt, true},
      {"a picture nothing refers to", prefixed({kNonReferenceSlice}), false, false, std::nullopt, false},
      {"a picture others refer to with the lowest priority", prefixed({kLowReferenceSlice}), false, false,
       std::nullopt, true},
      {"unreadable units leave the container's flag standing", Bytes{0xff, 0xff, 0xff, 0xff, 0x65, 0x88}, true,
       true, std::nullopt, true},
  };
  PictureUnits units(AV_CODEC_ID_H264, kAvcC);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PictureFacts facts = units.read(c.packet, c.key);
    EXPECT_EQ(facts.cleanStart, c.cleanStart);
    EXPECT_EQ(facts.recoveryReferences, c.recovery);
    EXPECT_EQ(facts.reference, c.reference);
  }
  // Start codes when the configuration is no avcC.
  PictureUnits annexBUnits(AV_CODEC_ID_H264, {});
  EXPECT_TRUE(annexBUnits.read(annexB({kIdrSlice}), true).cleanStart);
  EXPECT_EQ(annexBUnits.read(annexB({kRecoverySei, kReferenceSlice}), true).recoveryReferences, 13);
  EXPECT_FALSE(annexBUnits.read(annexB({kNonReferenceSlice}), false).reference);
}

// RBSP bits, written as an encoder does: Exp-Golomb numbers, trailing bits, emulation prevention.
class Bits {
 public:
  Bits& put(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bits_.push_back((value >> i) & 1);
    return *this;
  }
  Bits& ue(std::uint32_t value) {
    const std::uint64_t code = std::uint64_t{value} + 1;
    int length = 0;
    while (code >> (length + 1)) ++length;
    put(0, length);
    for (int i = length; i >= 0; --i) bits_.push_back((code >> i) & 1);
    return *this;
  }
  Bits& se(int value) {
    return ue(value > 0 ? 2 * static_cast<std::uint32_t>(value) - 1 : 2 * static_cast<std::uint32_t>(-value));
  }
  // The unit: its header byte, then the escaped payload.
  Bytes unit(std::uint8_t header) const {
    std::vector<bool> bits = bits_;
    bits.push_back(true);
    while (bits.size() % 8 != 0) bits.push_back(false);
    Bytes out{header};
    int zeros = 0;
    for (std::size_t i = 0; i < bits.size(); i += 8) {
      std::uint8_t byte = 0;
      for (std::size_t j = 0; j < 8; ++j) byte = static_cast<std::uint8_t>(byte << 1 | bits[i + j]);
      if (zeros >= 2 && byte <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      zeros = byte == 0 ? zeros + 1 : 0;
      out.push_back(byte);
    }
    return out;
  }
  // An HEVC unit: two header bytes (layer 0, temporal id 1).
  Bytes hevcUnit(int type) const {
    Bytes out = unit(static_cast<std::uint8_t>(type << 1));
    out.insert(out.begin() + 1, 1);
    return out;
  }

 private:
  std::vector<bool> bits_;
};

struct SequenceShape {
  int profile = 100;
  int id = 0;
  int frameNumBits = 4;
  int orderType = 0;
  bool scalingLists = false;
  bool separatePlanes = false;
  bool framesOnly = true;
  bool gapsAllowed = false;
  int width = 15;
};

Bytes sequenceSet(const SequenceShape& shape) {
  Bits bits;
  bits.put(static_cast<std::uint32_t>(shape.profile), 8).put(0, 8).put(31, 8).ue(static_cast<std::uint32_t>(shape.id));
  if (shape.profile >= 100) {
    bits.ue(shape.separatePlanes ? 3 : 1);
    if (shape.separatePlanes) bits.put(1, 1);
    bits.ue(0).ue(0).put(0, 1).put(shape.scalingLists, 1);
    if (shape.scalingLists) {
      // The first 4x4 list ends at once (a delta to 0); the first 8x8 one runs its 64 deltas.
      bits.put(1, 1).se(-8);
      for (int i = 1; i < 6; ++i) bits.put(0, 1);
      bits.put(1, 1);
      for (int i = 0; i < 64; ++i) bits.se(i % 3 - 1);
      bits.put(0, 1);
    }
  }
  bits.ue(static_cast<std::uint32_t>(shape.frameNumBits - 4)).ue(static_cast<std::uint32_t>(shape.orderType));
  if (shape.orderType == 0) bits.ue(2);
  if (shape.orderType == 1) bits.put(0, 1).se(-2).se(1).ue(3).se(2).se(-1).se(2);
  bits.ue(4).put(shape.gapsAllowed, 1).ue(static_cast<std::uint32_t>(shape.width)).ue(8).put(shape.framesOnly, 1);
  if (!shape.framesOnly) bits.put(0, 1);
  bits.put(1, 1).put(0, 1).put(0, 1);  // direct 8x8 inference, no cropping, no VUI
  return bits.unit(0x67);
}

Bytes pictureSet(int id, int sequence) {
  return Bits().ue(static_cast<std::uint32_t>(id)).ue(static_cast<std::uint32_t>(sequence)).put(0, 2).unit(0x68);
}

// A slice's header as far as its frame number and a little after.
Bytes slice(int pictureSetId, int frameNum, int frameNumBits, bool idr, bool reference, bool colourPlane = false) {
  Bits bits;
  bits.ue(0).ue(idr ? 7 : 5).ue(static_cast<std::uint32_t>(pictureSetId));
  if (colourPlane) bits.put(2, 2);
  bits.put(static_cast<std::uint32_t>(frameNum), frameNumBits).ue(0).put(0x5a5a, 16);
  return bits.unit(static_cast<std::uint8_t>((reference ? 0x60 : 0) | (idr ? 5 : 1)));
}

Bytes avcC(const std::vector<Bytes>& sequences, const std::vector<Bytes>& pictureSets) {
  Bytes config{1, 100, 0, 31, 0xff, static_cast<std::uint8_t>(0xe0 | sequences.size())};
  auto add = [&](const Bytes& unit) {
    config.push_back(static_cast<std::uint8_t>(unit.size() >> 8));
    config.push_back(static_cast<std::uint8_t>(unit.size()));
    config.insert(config.end(), unit.begin(), unit.end());
  };
  for (const Bytes& unit : sequences) add(unit);
  config.push_back(static_cast<std::uint8_t>(pictureSets.size()));
  for (const Bytes& unit : pictureSets) add(unit);
  return config;
}

TEST(PictureUnits, H264FrameNumbersWhereTheParameterSetsLetThemTell) {
  struct Case {
    const char* name;
    Bytes extradata;
    Bytes packet;
    std::optional<int> value;
    int modulo = 16;
  };
  const Bytes plainSet = sequenceSet({});
  const Bytes firstPictureSet = pictureSet(0, 0);
  const Case cases[] = {
      {"a P picture", avcC({plainSet}, {firstPictureSet}), prefixed({slice(0, 5, 4, false, true)}), 5},
      {"a picture nothing refers to", avcC({plainSet}, {firstPictureSet}), prefixed({slice(0, 15, 4, false, false)}),
       15},
      {"an IDR picture", avcC({plainSet}, {firstPictureSet}), prefixed({slice(0, 0, 4, true, true)}), 0},
      {"scaling lists and picture order by cycles",
       avcC({sequenceSet({.frameNumBits = 9, .orderType = 1, .scalingLists = true})}, {firstPictureSet}),
       prefixed({slice(0, 300, 9, false, true)}), 300, 512},
      {"colour planes coded apart",
       avcC({sequenceSet({.profile = 244, .frameNumBits = 6, .separatePlanes = true})}, {firstPictureSet}),
       prefixed({slice(0, 33, 6, false, true, true)}), 33, 64},
      {"a baseline profile set", avcC({sequenceSet({.profile = 66, .frameNumBits = 5})}, {firstPictureSet}),
       prefixed({slice(0, 17, 5, false, false)}), 17, 32},
      {"parameter sets in the stream", Bytes{},
       annexB({sequenceSet({.frameNumBits = 7}), pictureSet(3, 0), slice(3, 100, 7, false, true)}), 100, 128},
      {"fields", avcC({sequenceSet({.framesOnly = false})}, {firstPictureSet}),
       prefixed({slice(0, 5, 4, false, true)}), std::nullopt},
      {"gaps allowed in the numbers", avcC({sequenceSet({.gapsAllowed = true})}, {firstPictureSet}),
       prefixed({slice(0, 5, 4, false, true)}), std::nullopt},
      {"two sequence parameter sets", avcC({plainSet, sequenceSet({.id = 1, .frameNumBits = 8})},
                                           {firstPictureSet, pictureSet(1, 1)}),
       prefixed({slice(0, 5, 4, false, true)}), std::nullopt},
      {"a set in the stream unlike the configuration's", avcC({plainSet}, {firstPictureSet}),
       prefixed({sequenceSet({.frameNumBits = 6}), slice(0, 5, 6, false, true)}), std::nullopt},
      {"the configuration's set again in the stream", avcC({plainSet}, {firstPictureSet}),
       prefixed({plainSet, firstPictureSet, slice(0, 9, 4, false, true)}), 9},
      {"a picture parameter set never seen", avcC({plainSet}, {firstPictureSet}),
       prefixed({slice(2, 5, 4, false, true)}), std::nullopt},
      {"a frame number length that wraps past the limit", avcC({sequenceSet({.frameNumBits = 1})}, {firstPictureSet}),
       prefixed({slice(0, 1, 1, false, true)}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PictureUnits units(AV_CODEC_ID_H264, c.extradata);
    const PictureFacts facts = units.read(c.packet, false);
    EXPECT_FALSE(facts.unread);
    ASSERT_EQ(facts.frameNumber.has_value(), c.value.has_value());
    if (c.value) {
      EXPECT_EQ(facts.frameNumber->value, *c.value);
      EXPECT_EQ(facts.frameNumber->modulo, c.modulo);
    }
  }
}

TEST(PictureUnits, AWhollyZeroedPacketIsUnreadAndKeptAReference) {
  PictureUnits units(AV_CODEC_ID_H264, avcC({sequenceSet({})}, {pictureSet(0, 0)}));
  for (const bool key : {false, true}) {
    const PictureFacts facts = units.read(Bytes(1403, 0), key);
    EXPECT_TRUE(facts.unread);
    EXPECT_TRUE(facts.reference);
    EXPECT_EQ(facts.cleanStart, key);
    EXPECT_FALSE(facts.frameNumber);
  }
  // Its header byte intact, the picture says what it is, whatever follows.
  Bytes headerKept = prefixed({slice(0, 5, 4, false, false)});
  std::fill(headerKept.begin() + 5, headerKept.end(), 0);
  const PictureFacts kept = units.read(headerKept, false);
  EXPECT_FALSE(kept.unread);
  EXPECT_FALSE(kept.reference);
}

TEST(PictureUnits, BytesAUnitNeverHoldsMeanTheFrameDataIsBroken) {
  // A run of zeros an encoder would have escaped, inside a unit behind a length or between start codes; zeros only
  // at a unit's end are a writer's padding, or open the next start code.
  const Bytes slice{0x41, 0x9a, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  auto with = [&](std::size_t at, const Bytes& run) {
    Bytes unit = slice;
    unit.insert(unit.begin() + static_cast<std::ptrdiff_t>(at), run.begin(), run.end());
    return unit;
  };
  struct Case {
    const char* name;
    Bytes unit;
    bool broken;
    bool brokenBetweenStartCodes;
  };
  const Case cases[] = {
      {"an intact unit", slice, false, false},
      {"zeros overwriting the middle", with(4, Bytes(40, 0)), true, true},
      {"two zeros and a one inside", with(3, {0, 0, 1}), true, false},  // a start code there
      {"two zeros and a two inside", with(3, {0, 0, 2}), true, true},
      {"an escaped run", with(3, {0, 0, 3, 0, 0, 3, 1}), false, false},
      {"padding after the data", with(slice.size(), Bytes(6, 0)), false, false},
      {"two zeros before the end", with(6, {0, 0}), false, false},
  };
  PictureUnits units(AV_CODEC_ID_H264, kAvcC);
  PictureUnits annexBUnits(AV_CODEC_ID_H264, {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(units.read(prefixed({kRecoveryZeroSei, c.unit}), false).broken, c.broken);
    EXPECT_FALSE(units.read(prefixed({c.unit}), false).unread);
    // A picture's later slices, after an intact first one (a multi-slice encode).
    EXPECT_EQ(units.read(prefixed({slice, c.unit}), false).broken, c.broken) << "as the second slice";
    EXPECT_EQ(annexBUnits.read(annexB({kRecoveryZeroSei, c.unit}), false).broken, c.brokenBetweenStartCodes);
    EXPECT_EQ(annexBUnits.read(annexB({slice, c.unit, slice}), false).broken, c.brokenBetweenStartCodes)
        << "between start codes";
  }
  // Units behind lengths that lead to no picture (start codes put behind an MP4's lengths): unread, not broken.
  const PictureFacts startCodesBehindALength = units.read(prefixed({annexB({slice})}), false);
  EXPECT_TRUE(startCodesBehindALength.unread);
  EXPECT_FALSE(startCodesBehindALength.broken);
  // Zeros before the first start code, and any number before the next, are the byte stream's own.
  Bytes zerosAround = Bytes(5, 0);
  for (const Bytes& unit : {slice, slice}) {
    zerosAround.insert(zerosAround.end(), {0, 0, 1});
    zerosAround.insert(zerosAround.end(), unit.begin(), unit.end());
    zerosAround.insert(zerosAround.end(), 9, 0);
  }
  EXPECT_FALSE(annexBUnits.read(zerosAround, false).broken);
  // Nor is a picture of start codes whose zeros cover its slices' start unread for them: the zeros tell.
  const PictureFacts sliceHeaderZeroed = annexBUnits.read(annexB({kRecoveryZeroSei, with(0, Bytes(40, 0))}), false);
  EXPECT_TRUE(sliceHeaderZeroed.unread);
  EXPECT_TRUE(sliceHeaderZeroed.broken);
}

TEST(PictureUnits, HevcRandomAccessAndNonReferencePictures) {
  auto unit = [](int type) { return Bytes{static_cast<std::uint8_t>(type << 1), 0x01, 0xaf}; };
  PictureUnits single(AV_CODEC_ID_HEVC, hvcC(1));
  EXPECT_TRUE(single.read(prefixed({unit(19)}), true).cleanStart);        // IDR_W_RADL
  EXPECT_TRUE(single.read(prefixed({unit(21)}), true).cleanStart);        // CRA
  EXPECT_FALSE(single.read(prefixed({unit(1)}), true).cleanStart);        // TRAIL_R flagged key
  EXPECT_TRUE(single.read(prefixed({unit(1)}), false).reference);         // TRAIL_R
  EXPECT_FALSE(single.read(prefixed({unit(0)}), false).reference);        // TRAIL_N
  EXPECT_FALSE(single.read(prefixed({unit(8)}), false).reference);        // RASL_N
  // With temporal layers a sub-layer non-reference picture may still be referred to from a higher layer.
  PictureUnits layered(AV_CODEC_ID_HEVC, hvcC(3));
  EXPECT_TRUE(layered.read(prefixed({unit(0)}), false).reference);
}

TEST(PictureUnits, OtherCodecsTakeTheKeyframeFlag) {
  PictureUnits vp9(AV_CODEC_ID_VP9, {});
  EXPECT_TRUE(vp9.read(Bytes{0x82, 0x49, 0x83}, true).cleanStart);
  EXPECT_FALSE(vp9.read(Bytes{0x86, 0x00}, false).cleanStart);
  EXPECT_TRUE(vp9.read(Bytes{0x86, 0x00}, false).reference);
  // A codec whose frame headers are not read.
  PictureUnits mjpeg(AV_CODEC_ID_MJPEG, {});
  EXPECT_TRUE(mjpeg.read(Bytes{0xff, 0xd8, 0xff}, true).cleanStart);
  EXPECT_FALSE(mjpeg.read(Bytes{0xff, 0xd8, 0xff}, false).cleanStart);
  EXPECT_FALSE(mjpeg.read(Bytes{0xff, 0xd8, 0xff}, true).unread);
}

// ---- Codecs without NAL units, as their encoders write them ----------------------------------------------------

struct EncodedPacket {
  Bytes bytes;
  bool key = false;  // as the encoder flagged it
  double shown = 0;
};

struct EncodedStream {
  AVCodecID codec = AV_CODEC_ID_NONE;
  Bytes extradata;
  std::vector<EncodedPacket> packets;  // in decoding order
};

struct Encoding {
  const char* name;
  const char* file;  // its extension chooses the container
  const char* encoder;
  int bFrames = 0;
};

// Forty small frames with a keyframe every twelve, written by `encoding` and read back.
EncodedStream encode(const fixtures::ScratchFolder& scratch, const Encoding& encoding) {
  const std::filesystem::path path = scratch / encoding.file;
  fixtures::writeVideoFixture(path, {.width = 160,
                                     .height = 96,
                                     .frameTimes = fixtures::regularFrameTimes(40, 30),
                                     .keyframeInterval = 12,
                                     .bFrames = encoding.bFrames,
                                     .encoder = encoding.encoder,
                                     .movingTexture = true});
  const InputFormatPtr input = openInputFile(path.string());
  const AVCodecParameters& parameters = *input->streams[0]->codecpar;
  EncodedStream stream{parameters.codec_id,
                       Bytes(parameters.extradata, parameters.extradata + std::max(parameters.extradata_size, 0)),
                       {}};
  const PacketPtr packet = makePacket();
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    stream.packets.push_back({Bytes(packet->data, packet->data + packet->size), (packet->flags & AV_PKT_FLAG_KEY) != 0,
                              static_cast<double>(packet->pts) * av_q2d(input->streams[0]->time_base)});
    av_packet_unref(packet.get());
  }
  return stream;
}

const Encoding kEncodings[] = {
    {"VP8", "vp8.webm", "libvpx"},
    {"VP9", "vp9.webm", "libvpx-vp9"},
    {"AV1 from libaom", "aom.mp4", "libaom-av1"},
    {"AV1 from SVT-AV1", "svt.mkv", "libsvtav1"},
    {"MPEG-4 Visual with B-frames", "mpeg4.mp4", "mpeg4", 2},
    {"MPEG-2 with B-frames", "mpeg2.mp4", "mpeg2video", 2},
    {"MPEG-1 with B-frames", "mpeg1.mkv", "mpeg1video", 2},
};

// A keyframe flag on any frame, as a sync-sample table that lists one too many gives it: only the frames the
// encoder made keyframes are clean starts, told by their own headers (an AV1 unit that shows a frame decoded before
// it, a B-frame or a P-frame is none). The flag missing takes nothing from a keyframe either.
TEST(PictureUnits, FramesOfCodecsWithoutNalUnitsAreCleanStartsByTheirOwnHeaders) {
  const fixtures::ScratchFolder scratch("tarnwick-frame-headers-");
  for (const Encoding& encoding : kEncodings) {
    SCOPED_TRACE(encoding.name);
    const EncodedStream stream = encode(scratch, encoding);
    ASSERT_GE(stream.packets.size(), 30u);
    const auto keys = std::ranges::count_if(stream.packets, &EncodedPacket::key);
    EXPECT_GE(keys, 2);
    EXPECT_LT(keys, static_cast<std::ptrdiff_t>(stream.packets.size()) - 10);
    PictureUnits units(stream.codec, stream.extradata);
    double latestShown = -1;
    int shownBeforeOneDecodedEarlier = 0, tiny = 0;
    for (std::size_t i = 0; i < stream.packets.size(); ++i) {
      const EncodedPacket& packet = stream.packets[i];
      SCOPED_TRACE("packet " + std::to_string(i) + " shown at " + std::to_string(packet.shown));
      for (const bool flagged : {true, false}) {
        const PictureFacts facts = units.read(packet.bytes, flagged);
        EXPECT_EQ(facts.cleanStart, packet.key);
        EXPECT_FALSE(facts.unread);
      }
      if (packet.shown < latestShown) ++shownBeforeOneDecodedEarlier;
      latestShown = std::max(latestShown, packet.shown);
      if (packet.bytes.size() <= 3) ++tiny;
    }
    // The shapes the flags get wrong in the field: B-frames, and AV1 units that only show a hidden frame.
    if (encoding.bFrames > 0) {
      EXPECT_GT(shownBeforeOneDecodedEarlier, 0);
    }
    if (std::string(encoding.encoder) == "libaom-av1") {
      EXPECT_GT(tiny, 0);
    }
  }
}

// Bytes that say nothing (zeroed, cut to a few bytes, none): the container's flag stands, and the packet is unread.
TEST(PictureUnits, FrameHeadersThatCannotBeReadLeaveTheKeyframeFlagStanding) {
  const fixtures::ScratchFolder scratch("tarnwick-frame-headers-");
  for (const Encoding& encoding : kEncodings) {
    SCOPED_TRACE(encoding.name);
    const EncodedStream stream = encode(scratch, encoding);
    const Bytes& keyframe = stream.packets.front().bytes;
    ASSERT_TRUE(stream.packets.front().key);
    struct Case {
      const char* name;
      Bytes bytes;
    };
    const Case cases[] = {
        {"zeroed", Bytes(keyframe.size(), 0)},
        {"its first two bytes", Bytes(keyframe.begin(), keyframe.begin() + 2)},
        {"nothing", Bytes{}},
    };
    PictureUnits units(stream.codec, stream.extradata);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      for (const bool key : {true, false}) {
        const PictureFacts facts = units.read(c.bytes, key);
        EXPECT_EQ(facts.cleanStart, key);
        EXPECT_TRUE(facts.unread);
        EXPECT_TRUE(facts.reference);
      }
    }
  }
}

// VP9 packs a hidden frame and the one shown after it into one packet, with their sizes in an index at its end: the
// first frame decides.
TEST(PictureUnits, AVp9SuperframeIsACleanStartWhenItsFirstFrameIsAKeyframe) {
  const fixtures::ScratchFolder scratch("tarnwick-frame-headers-");
  const EncodedStream stream = encode(scratch, kEncodings[1]);
  ASSERT_EQ(stream.codec, AV_CODEC_ID_VP9);
  const Bytes& key = stream.packets.front().bytes;
  const auto inter = std::ranges::find_if(stream.packets, [](const EncodedPacket& p) { return !p.key; });
  ASSERT_NE(inter, stream.packets.end());
  // Two frames, each size in four bytes.
  auto superframe = [](const Bytes& first, const Bytes& second, std::uint32_t firstSize) {
    Bytes packet = first;
    packet.insert(packet.end(), second.begin(), second.end());
    constexpr std::uint8_t kMarker = 0xc0 | 3 << 3 | 1;
    packet.push_back(kMarker);
    for (const std::uint32_t size : {firstSize, static_cast<std::uint32_t>(second.size())}) {
      for (int i = 0; i < 4; ++i) packet.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    }
    packet.push_back(kMarker);
    return packet;
  };
  struct Case {
    const char* name;
    Bytes packet;
    bool cleanStart;
    bool unread;
  };
  const Case cases[] = {
      {"a keyframe first", superframe(key, inter->bytes, static_cast<std::uint32_t>(key.size())), true, false},
      {"an inter frame first", superframe(inter->bytes, key, static_cast<std::uint32_t>(inter->bytes.size())), false,
       false},
      {"an index whose first size runs past the frames", superframe(key, inter->bytes, 1u << 30), true, true},
  };
  PictureUnits units(AV_CODEC_ID_VP9, stream.extradata);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PictureFacts facts = units.read(c.packet, true);
    EXPECT_EQ(facts.cleanStart, c.cleanStart);
    EXPECT_EQ(facts.unread, c.unread);
  }
}

// Whether an AV1 frame header holds a frame type at all is the sequence header's to say (a still picture's holds
// none): before any is known, from the configuration or in band, no frame header is read.
TEST(PictureUnits, Av1FrameHeadersAreReadOnlyOnceASequenceHeaderSaysHow) {
  const fixtures::ScratchFolder scratch("tarnwick-frame-headers-");
  const EncodedStream stream = encode(scratch, kEncodings[2]);
  ASSERT_EQ(stream.codec, AV_CODEC_ID_AV1);
  const auto tiny = std::ranges::find_if(stream.packets, [](const EncodedPacket& p) { return p.bytes.size() <= 3; });
  ASSERT_NE(tiny, stream.packets.end());
  PictureUnits bare(AV_CODEC_ID_AV1, {});
  EXPECT_TRUE(bare.read(tiny->bytes, true).unread);
  EXPECT_TRUE(bare.read(tiny->bytes, true).cleanStart);
  EXPECT_TRUE(bare.read(stream.packets.front().bytes, false).cleanStart);  // it carries the sequence header
  EXPECT_FALSE(bare.read(tiny->bytes, true).cleanStart);
  EXPECT_FALSE(bare.read(tiny->bytes, true).unread);

  // A still picture's sequence (reduced_still_picture_header) and a frame whose first bits would read as a hidden key
  // frame.
  const Bytes stillSequence{0x0a, 0x01, 0x18};
  const Bytes videoSequence{0x0a, 0x01, 0x00};
  const Bytes frame{0x32, 0x02, 0x00, 0x00};
  for (const auto& [sequence, cleanStart] : {std::pair{stillSequence, true}, std::pair{videoSequence, false}}) {
    PictureUnits units(AV_CODEC_ID_AV1, sequence);
    EXPECT_EQ(units.read(frame, true).cleanStart, cleanStart);
    EXPECT_FALSE(units.read(frame, true).unread);
  }
}

// HEVC parameter sets and a trailing picture's slice header whose own reference set is written out, or predicted
// from the sequence's one set (-1) by `predictedStep`.
struct HevcReferenceShape {
  std::vector<std::uint32_t> negativeDeltasLess1;  // the slice's own set, each as delta_poc_s0_minus1
  std::optional<std::int64_t> predictedStep{};
};

std::optional<HevcKeptPictures> hevcKept(const HevcReferenceShape& shape) {
  Bits sequence;
  sequence.put(0, 4).put(0, 3).put(1, 1);  // parameter set 0, one sub-layer, nested
  sequence.put(0x01600000, 32).put(0, 32).put(0, 24).put(93, 8);  // profile, tier and level
  sequence.ue(0).ue(1).ue(160).ue(96).put(0, 1).ue(0).ue(0);       // id, 4:2:0, size, no window, 8 bits
  sequence.ue(4);                                                   // 8-bit order counts
  sequence.put(1, 1).ue(4).ue(2).ue(0);                             // reordering
  sequence.ue(0).ue(3).ue(0).ue(3).ue(0).ue(0);                     // block and transform sizes
  sequence.put(0, 1).put(0, 2).put(0, 1);                           // no scaling lists, AMP, SAO or PCM
  sequence.ue(shape.predictedStep ? 1 : 0);
  if (shape.predictedStep) sequence.ue(1).ue(0).ue(0).put(1, 1);    // the one set: the picture before
  sequence.put(0, 1);                                               // no long-term pictures
  Bits pictureSet;
  pictureSet.ue(0).ue(0).put(0, 1).put(0, 1).put(0, 3);
  Bits slice;
  slice.put(1, 1).ue(0).ue(1).put(40, 8).put(0, 1);  // first segment, set 0, a P slice, order count 40, own set
  if (shape.predictedStep) {  // predicted from the set just before, moved by the step
    const std::int64_t step = *shape.predictedStep;
    slice.put(1, 1).ue(0).put(step < 0, 1).ue(static_cast<std::uint32_t>((step < 0 ? -step : step) - 1));
    slice.put(1, 1).put(1, 1);  // both the moved picture and the set's own are used
  } else {
    slice.ue(static_cast<std::uint32_t>(shape.negativeDeltasLess1.size())).ue(0);
    for (const std::uint32_t delta : shape.negativeDeltasLess1) slice.ue(delta).put(1, 1);
  }
  slice.put(0x5a5a, 16);
  Bytes config = annexB({sequence.hevcUnit(33), pictureSet.hevcUnit(34)});
  PictureUnits units(AV_CODEC_ID_HEVC, config);
  return units.read(annexB({slice.hevcUnit(1)}), false).kept;
}

TEST(PictureUnits, HevcOrderCountsOutsideTheirRangeAreNotTold) {
  struct Case {
    const char* name;
    HevcReferenceShape shape;
    std::optional<std::vector<int>> deltas;
  };
  const Case cases[] = {
      {"two pictures kept", {{0, 1}}, std::vector<int>{-1, -3}},
      {"the furthest a delta goes", {{32767}}, std::vector<int>{-32768}},
      {"deltas adding up past 16 bits", {{32767, 32767}}, std::nullopt},
      {"a predicted set", {{}, -2}, std::vector<int>{-2, -3}},
      {"a predicted set moved past 16 bits", {{}, -(std::int64_t{1} << 20)}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<HevcKeptPictures> kept = hevcKept(c.shape);
    EXPECT_EQ(kept.has_value(), c.deltas.has_value());
    if (kept && c.deltas) {
      EXPECT_EQ(kept->orderLsb, 40u);
      EXPECT_EQ(std::vector<int>(kept->deltas.begin(), kept->deltas.begin() + kept->count), *c.deltas);
    }
  }
}

}  // namespace
}  // namespace tarnwick::video
