// Text recognition of Simulator screenshots: lines rendered with cairo in DejaVu Sans come back with their boxes in
// the lower-left normalized convention, a wide-gap row comes back as two items, and the pure line-to-item step
// trims, drops and splits as a table.
#include "tarnwick_mcp/simulator/screen_observation.h"

#include "helpers/scratch_folder.h"
#include "platform/image/cairo_canvas.h"
#include "platform/image/image_io.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using ocr::PixelBox;
using ocr::RecognizedLine;
using ocr::RecognizedWord;

struct DrawnText {
  std::string text;
  double x;         // left of the pen
  double baseline;  // y of the baseline, pixels from the top
  double size;
};

// The drawn ink box of each text, normalized with a lower-left origin.
std::vector<CGRect> drawTexts(Image& image, const std::vector<DrawnText>& texts) {
  std::vector<CGRect> boxes;
  image::Canvas canvas(image);
  canvas.paint({1, 1, 1, 1});
  cairo_t* cr = canvas.cairo();
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.12);
  const double W = image.width();
  const double H = image.height();
  for (const DrawnText& t : texts) {
    cairo_set_font_size(cr, t.size);
    cairo_text_extents_t extents;
    // The extents depend on the font size set just before, so each text is measured after its own
    // size is chosen.
    cairo_text_extents(cr, t.text.c_str(), &extents);
    cairo_move_to(cr, t.x, t.baseline);
    cairo_show_text(cr, t.text.c_str());
    // The bearing is measured from the baseline and is negative for ink above it, so adding it
    // moves up to the top of the ink.
    const double top = t.baseline + extents.y_bearing;
    // Cairo counts y downwards, while the boxes count upwards from the bottom edge. Ink from y 660
    // to 700 in an image 1400 px high gets its origin at 1 - 700/1400 = 0.5.
    boxes.emplace_back((t.x + extents.x_bearing) / W, 1.0 - (top + extents.height) / H, extents.width / W,
                       extents.height / H);
  }
  return boxes;
}

// The tolerance is a fraction of the image: 0.01 allows 8 px across and 14 px down at 800 by 1400.
void expectNear(const CGRect& actual, const CGRect& expected, const std::string& label) {
  EXPECT_NEAR(actual.origin.x, expected.origin.x, 0.01) << label;
  EXPECT_NEAR(actual.origin.y, expected.origin.y, 0.01) << label;
  EXPECT_NEAR(actual.size.width, expected.size.width, 0.01) << label;
  EXPECT_NEAR(actual.size.height, expected.size.height, 0.01) << label;
}

class ScreenObservation : public ::testing::Test {
 protected:
  fixtures::ScratchFolder folder{"tarnwick-ocr-"};
};

TEST_F(ScreenObservation, RecognisesDrawnLinesWithTheirBoxes) {
  Image screen(800, 1400);
  const std::vector<DrawnText> texts = {
      {"Welcome back", 60, 90, 56},
      {"Plan your meals for the week", 60, 420, 36},
      {"Oat porridge", 60, 700, 36},
      {"650 cal", 560, 700, 36},
      {"Get started", 60, 1250, 44},
  };
  const std::vector<CGRect> drawn = drawTexts(screen, texts);
  const fs::path file = folder / "screen.png";
  writePNG(screen, file);

  const SimulatorScreenObservation observation = observeSimulatorScreen(file);
  EXPECT_EQ(observation.screenshotURL, file);
  EXPECT_EQ(observation.width, 800);
  EXPECT_EQ(observation.height, 1400);
  // "Oat porridge" and "650 cal" share a baseline but must come back as two items, because the gap
  // between them is wide.
  ASSERT_THAT(observation.recognizedTexts(),
              ::testing::UnorderedElementsAre("Welcome back", "Plan your meals for the week", "Oat porridge",
                                              "650 cal", "Get started"));
  // Boxes are paired with the drawn ones by text, so this check does not depend on the order of
  // the items.
  for (const RecognizedTextItem& item : observation.recognizedItems) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (texts[i].text == item.text) expectNear(item.boundingBox, drawn[i], item.text);
    }
  }
  EXPECT_EQ(observation.recognizedItems.front().text, "Welcome back");
  // The text stands on a baseline 90 px from the top of 1400, which gives about 0.936. The last
  // one, at 1250, gives about 0.107.
  EXPECT_GT(observation.recognizedItems.front().boundingBox.origin.y, 0.9);
  EXPECT_EQ(observation.recognizedItems.back().text, "Get started");
  EXPECT_LT(observation.recognizedItems.back().boundingBox.origin.y, 0.15);
}

TEST_F(ScreenObservation, APooledEngineGivesWhatAFreshOneGives) {
  Image screen(500, 300);
  drawTexts(screen, {{"Breakfast", 30, 80, 40}, {"Lunch and dinner", 30, 200, 32}});
  const auto pooled = ocr::recognizeTextLines(screen);
  // The second call may meet an engine that has already read an image, so anything left over from
  // the first run would show up as a difference.
  const auto pooledAgain = ocr::recognizeTextLines(screen);
  ocr::TextRecognizer fresh;
  const auto freshLines = fresh.recognize(screen);
  // Without a fixed count, empty results from all the runs would agree with each other and pass.
  ASSERT_EQ(pooled.size(), 2u);
  for (const auto* lines : {&pooledAgain, &freshLines}) {
    ASSERT_EQ(lines->size(), pooled.size());
    for (std::size_t i = 0; i < pooled.size(); ++i) {
      // Boxes are compared exactly, with no tolerance: the same image must give the same pixels
      // whichever engine reads it.
      EXPECT_EQ((*lines)[i].box, pooled[i].box);
      ASSERT_EQ((*lines)[i].words.size(), pooled[i].words.size());
      for (std::size_t w = 0; w < pooled[i].words.size(); ++w) {
        EXPECT_EQ((*lines)[i].words[w].text, pooled[i].words[w].text);
        EXPECT_EQ((*lines)[i].words[w].box, pooled[i].words[w].box);
      }
    }
  }
}

TEST_F(ScreenObservation, ABlankImageHasNoItemsButItsSize) {
  Image blank(320, 640);
  image::Canvas(blank).paint({1, 1, 1, 1});
  const fs::path file = folder / "blank.png";
  writePNG(blank, file);
  const SimulatorScreenObservation observation = observeSimulatorScreen(file);
  EXPECT_EQ(observation.width, 320);
  EXPECT_EQ(observation.height, 640);
  EXPECT_TRUE(observation.recognizedItems.empty());
}

TEST_F(ScreenObservation, MissingAndNonImageFilesAreErrorsNamingThePath) {
  const fs::path text = folder / "notes.png";
  std::ofstream(text) << "not an image";
  for (const fs::path& file : {folder / "missing.png", text}) {
    try {
      observeSimulatorScreen(file);
      // A failure that does not stop the test, so the second file is still tried when the first
      // one raises no error.
      ADD_FAILURE() << file;
    } catch (const ocr::TextRecognitionError& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(file.string()));
    }
  }
  // Asking only for the size of a file that is not an image gives two empty values and does not
  // throw.
  EXPECT_EQ(imagePixelSize(text), std::make_pair(std::optional<std::int64_t>{}, std::optional<std::int64_t>{}));
}

TEST_F(ScreenObservation, MissingEnglishDataIsNamed) {
  try {
    // The scratch folder stands in as the data folder and holds no language data, so the
    // constructor itself must throw.
    ocr::TextRecognizer recognizer(folder.path());
    ADD_FAILURE();
  } catch (const ocr::TextRecognitionError& e) {
    EXPECT_STREQ(e.what(), "English text recognition data is not installed (tesseract-ocr-eng).");
  }
}

// The box is left, top, right, bottom in pixels from the top-left corner, so {100, 100, 400, 140}
// is 300 wide and 40 high.
RecognizedLine line(PixelBox box, std::vector<RecognizedWord> words) { return {box, std::move(words)}; }

TEST(RecognizedItems, TrimSkipSplitAndNormalize) {
  // A 1000 × 2000 image: the minimum height is 16 px.
  struct Case {
    const char* label;
    RecognizedLine line;
    std::vector<std::pair<std::string, CGRect>> items;
  };
  // The first box ends at y 140, so its origin is 1 - 140/2000 = 0.93. A height of 15 px is
  // dropped and 16 is kept. At a height of 40, a gap of 80 still joins the words, while the one
  // from 400 to 700 splits them. Each part's box then spans just its own words: "650 cal" runs
  // from 1002 to 1030, giving 0.485 and 0.014.
  const std::vector<Case> cases = {
      {"trimmed, inner space kept", line({100, 100, 400, 140}, {{"  Get", {100, 100, 220, 140}}, {"started\n", {240, 100, 400, 140}}}),
       {{"Get started", CGRect(0.1, 0.93, 0.3, 0.02)}}},
      {"blanks only", line({100, 100, 400, 140}, {{" \n", {100, 100, 400, 140}}}), {}},
      {"under the minimum height", line({100, 100, 400, 115}, {{"tiny", {100, 100, 400, 115}}}), {}},
      {"exactly the minimum height", line({100, 100, 400, 116}, {{"small", {100, 100, 400, 116}}}),
       {{"small", CGRect(0.1, 0.942, 0.3, 0.008)}}},
      {"a gap of twice the height stays one item",
       line({0, 1000, 500, 1040}, {{"Oat", {0, 1000, 100, 1040}}, {"bran", {180, 1000, 500, 1040}}}),
       {{"Oat bran", CGRect(0, 0.48, 0.5, 0.02)}}},
      {"a wider gap splits, each with its own box",
       line({0, 1000, 900, 1040},
            {{"Oat", {0, 1005, 100, 1040}}, {"porridge", {120, 1000, 400, 1040}}, {"650", {700, 1002, 800, 1030}},
             {"cal", {820, 1002, 900, 1030}}}),
       {{"Oat porridge", CGRect(0, 0.48, 0.4, 0.02)}, {"650 cal", CGRect(0.7, 0.485, 0.2, 0.014)}}},
  };
  for (const Case& c : cases) {
    const auto items = recognizedItemsFromLines({c.line}, 1000, 2000);
    ASSERT_EQ(items.size(), c.items.size()) << c.label;
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].text, c.items[i].first) << c.label;
      expectNear(items[i].boundingBox, c.items[i].second, c.label);
      // The general tolerance of 0.01 is 20 px here, more than the smallest line is high, so a box
      // measured from the wrong edge could pass. The vertical origin is therefore checked almost
      // exactly.
      EXPECT_NEAR(items[i].boundingBox.origin.y, c.items[i].second.origin.y, 1e-9) << c.label;
    }
  }
}

}  // namespace
}  // namespace tarnwick::testing
