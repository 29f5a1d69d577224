#include "platform/video/stream_damage.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::video {
namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string text;
  for (int value : values) text.push_back(static_cast<char>(value));
  return text;
}

TEST(MatroskaSegmentEnd, ReadsTheSegmentSizeAfterTheHeader) {
  const std::string header = bytes({0x1A, 0x45, 0xDF, 0xA3, 0x84, 0x42, 0x82, 0x81, 0x01});  // a 4-byte body
  const std::string segmentId = bytes({0x18, 0x53, 0x80, 0x67});
  struct Case {
    const char* name;
    std::string opening;
    std::optional<std::int64_t> end;
  };
  const Case cases[] = {
      // 9 header bytes, 4 of id, 8 of size, then 1000 bytes of Segment.
      {"eight-byte size", header + segmentId + bytes({0x01, 0, 0, 0, 0, 0, 0x03, 0xE8}), 9 + 4 + 8 + 1000},
      {"one-byte size", header + segmentId + bytes({0x85}), 9 + 4 + 1 + 5},
      {"unknown size, as a pipe or a live recording writes it",
       header + segmentId + bytes({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), std::nullopt},
      {"unknown size in one byte", header + segmentId + bytes({0xFF}), std::nullopt},
      {"no Matroska header", std::string("\0\0\0\x20" "ftypisom", 12), std::nullopt},
      {"something else after the header", header + bytes({0x1F, 0x43, 0xB6, 0x75, 0x81}), std::nullopt},
      {"cut inside the size", header + segmentId + bytes({0x01, 0, 0}), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matroskaSegmentEnd(c.opening), c.end);
  }
}

TEST(SystemReadErrors, AreTheSystemsFailuresNotTheFilesData) {
  for (const int code : {AVERROR(EIO), AVERROR(ENOMEM), AVERROR(EMFILE), AVERROR(ENFILE), AVERROR(ESTALE)}) {
    EXPECT_TRUE(isSystemReadError(code)) << ffmpegErrorText(code);
  }
  for (const int code : {AVERROR_INVALIDDATA, AVERROR_EOF, AVERROR(EINVAL), AVERROR(ENOENT), AVERROR(EACCES),
                         AVERROR_PATCHWELCOME, AVERROR_EXIT, 0}) {
    EXPECT_FALSE(isSystemReadError(code)) << ffmpegErrorText(code);
  }
}

}  // namespace
}  // namespace tarnwick::video
