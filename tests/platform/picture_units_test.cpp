#include "platform/video/picture_units.h"

#include <gtest/gtest.h>

#include <cstdint>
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
      {"unreadable units leave the container's flag standing", Bytes{0xff, 0xff, 0xff, 0xff, 0x65, 0x88}, true,
       true, std::nullopt, true},
  };
  const PictureUnits units(AV_CODEC_ID_H264, kAvcC);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PictureFacts facts = units.read(c.packet, c.key);
    EXPECT_EQ(facts.cleanStart, c.cleanStart);
    EXPECT_EQ(facts.recoveryReferences, c.recovery);
    EXPECT_EQ(facts.reference, c.reference);
  }
  // Start codes when the configuration is no avcC.
  const PictureUnits annexBUnits(AV_CODEC_ID_H264, {});
  EXPECT_TRUE(annexBUnits.read(annexB({kIdrSlice}), true).cleanStart);
  EXPECT_EQ(annexBUnits.read(annexB({kRecoverySei, kReferenceSlice}), true).recoveryReferences, 13);
  EXPECT_FALSE(annexBUnits.read(annexB({kNonReferenceSlice}), false).reference);
}

TEST(PictureUnits, HevcRandomAccessAndNonReferencePictures) {
  auto unit = [](int type) { return Bytes{static_cast<std::uint8_t>(type << 1), 0x01, 0xaf}; };
  const PictureUnits single(AV_CODEC_ID_HEVC, hvcC(1));
  EXPECT_TRUE(single.read(prefixed({unit(19)}), true).cleanStart);        // IDR_W_RADL
  EXPECT_TRUE(single.read(prefixed({unit(21)}), true).cleanStart);        // CRA
  EXPECT_FALSE(single.read(prefixed({unit(1)}), true).cleanStart);        // TRAIL_R flagged key
  EXPECT_TRUE(single.read(prefixed({unit(1)}), false).reference);         // TRAIL_R
  EXPECT_FALSE(single.read(prefixed({unit(0)}), false).reference);        // TRAIL_N
  EXPECT_FALSE(single.read(prefixed({unit(8)}), false).reference);        // RASL_N
  // With temporal layers a sub-layer non-reference picture may still be referred to from a higher layer.
  const PictureUnits layered(AV_CODEC_ID_HEVC, hvcC(3));
  EXPECT_TRUE(layered.read(prefixed({unit(0)}), false).reference);
}

TEST(PictureUnits, OtherCodecsTakeTheKeyframeFlag) {
  const PictureUnits vp9(AV_CODEC_ID_VP9, {});
  EXPECT_TRUE(vp9.read(Bytes{0x82, 0x49, 0x83}, true).cleanStart);
  EXPECT_FALSE(vp9.read(Bytes{0x86, 0x00}, false).cleanStart);
  EXPECT_TRUE(vp9.read(Bytes{0x86, 0x00}, false).reference);
}

}  // namespace
}  // namespace tarnwick::video
