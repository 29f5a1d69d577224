/*
 * Checks the annotation echo over its whole trip: make() builds it from arrows, highlights, an
 * opacity and a corner radius, toJSON() writes it, and fromJSON() reads it back. With no
 * annotations make() returns an empty result, so the result has to be tested before use. Reading
 * insists on the keys being present but keeps the stored texts as they are.
 */
#include "TarnwickCore/model/annotation_sidecar_echo.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using json::Json;

namespace {

ScreenshotArrowAnnotation arrow() {
  return ScreenshotArrowAnnotation(UUID::random(), {0.2, 0.3}, {0.5, 0.5}, CodableColor::fromHex("FF0000"), 6,
                                   ScreenshotArrowTipStyle::filled);
}

}  // namespace

TEST(AnnotationSidecarEcho, NoAnnotationsGiveNoEcho) {
  EXPECT_FALSE(AnnotationSidecarEcho::make({}, {}, 0.75, 0.02));
}

TEST(AnnotationSidecarEcho, OneArrowWritesTheSixKeys) {
  const auto echo = AnnotationSidecarEcho::make({arrow()}, {}, 0.6, 0.05);
  ASSERT_TRUE(echo);
  const Json written = toJSON(*echo);
  EXPECT_EQ(written.size(), 6u);
  EXPECT_EQ(written["coordinateSpace"], "device-content-normalized");
  EXPECT_EQ(written["highlights"], Json::array());
  EXPECT_EQ(written["highlightOpacity"], 0.6);
  EXPECT_EQ(written["highlightCornerRadius"], 0.05);
  const std::string note = written["note"];
  EXPECT_EQ(note, AnnotationSidecarEcho::spaceNote());
  EXPECT_NE(note.find("parameter \u2014 reuse"), std::string::npos);
  // The 26 bytes are the exact length of the expected ending; substr would throw if the note were
  // shorter than that.
  EXPECT_EQ(note.substr(note.size() - 26), "with highlight_padding: 0.");
  EXPECT_EQ(note.size(), 330u + 2);  // 330 characters; the em dash takes three bytes
  EXPECT_NE(json::prettyText(written).find("\xE2\x80\x94"), std::string::npos);
}

TEST(AnnotationSidecarEcho, ReadsBackEqualExceptForUnclampedThickness) {
  const ScreenshotHighlightMask mask{UUID::random(), {0.1, 0.1, 0.3, 0.2}};
  auto echo = AnnotationSidecarEcho::make({arrow()}, {mask}, 0.75, 0.02);
  ASSERT_TRUE(echo);
  EXPECT_EQ(AnnotationSidecarEcho::fromJSON(toJSON(*echo)), *echo);

  auto wide = arrow();
  wide.thickness = 30;
  const auto clampedEcho = AnnotationSidecarEcho::make({wide}, {}, 0.75, 0.02);
  const auto read = AnnotationSidecarEcho::fromJSON(toJSON(*clampedEcho));
  // A thickness of 30 comes back from JSON as 14, so the echo that was read differs from the one
  // in memory.
  EXPECT_EQ(read.arrows()[0].thickness, 14);
  EXPECT_NE(read, *clampedEcho);
}

TEST(AnnotationSidecarEcho, ReadingKeepsStoredTextsAndRequiresEveryKey) {
  Json stored = toJSON(*AnnotationSidecarEcho::make({arrow()}, {}, 0.75, 0.02));
  stored["coordinateSpace"] = "canvas";
  stored["arrows"] = Json::array();
  const auto read = AnnotationSidecarEcho::fromJSON(stored);
  EXPECT_EQ(read.coordinateSpace(), "canvas");
  EXPECT_TRUE(read.arrows().empty());

  for (const char* key : {"coordinateSpace", "note", "arrows", "highlights", "highlightOpacity", "highlightCornerRadius"}) {
    Json missing = stored;
    missing.erase(key);
    EXPECT_THROW(AnnotationSidecarEcho::fromJSON(missing), json::DecodingError) << key;
  }
  // Every top-level key is present here, so the error comes from the arrow itself, which has a
  // start and nothing else.
  Json badArrow = stored;
  badArrow["arrows"] = Json::array({Json{{"start", Json::array({0, 0})}}});
  EXPECT_THROW(AnnotationSidecarEcho::fromJSON(badArrow), json::DecodingError);
}
