/*
 * Turns a screenshot file into text items placed in normalized coordinates. observeSimulatorScreen
 * decodes the image and passes its recognised lines to recognizedItemsFromLines, which cuts each
 * line into runs of words before it trims, filters and flips them. The cutting and conversion work
 * on plain values and need no file.
 */
#include "tarnwick_mcp/simulator/screen_observation.h"

#include "TarnwickCore/validation/unicode_text.h"
#include "platform/image/image_io.h"
#include "tarnwick_mcp/media/media_module.h"

#include <algorithm>

namespace tarnwick {
namespace {

// The words of one on-screen label: joined with single spaces, under the union of their boxes.
struct WordRun {
  std::string text;
  ocr::PixelBox box;
};

std::vector<WordRun> splitAtWideGaps(const ocr::RecognizedLine& line) {
  std::vector<WordRun> runs;
  // The limit grows with the line: at a height of 20 pixels, a gap of 40 still joins two words and
  // 41 splits them.
  const double widestGap = kWideGapLineHeights * line.box.height();
  const ocr::RecognizedWord* previous = nullptr;
  for (const ocr::RecognizedWord& word : line.words) {
    // The first word opens a run, so runs.back() below has an element to return. Overlapping boxes
    // give a negative gap and stay joined.
    if (!previous || word.box.left - previous->box.right > widestGap) {
      runs.push_back({word.text, word.box});
    } else {
      WordRun& run = runs.back();
      run.text += " " + word.text;
      run.box = {std::min(run.box.left, word.box.left), std::min(run.box.top, word.box.top),
                 std::max(run.box.right, word.box.right), std::max(run.box.bottom, word.box.bottom)};
    }
    previous = &word;
  }
  return runs;
}

}  // namespace

std::vector<std::string> SimulatorScreenObservation::recognizedTexts() const {
  std::vector<std::string> texts;
  texts.reserve(recognizedItems.size());
  for (const auto& item : recognizedItems) texts.push_back(item.text);
  return texts;
}

std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> imagePixelSize(const std::filesystem::path& file) {
  const std::optional<PixelSize> size = imageFilePixelSize(file);
  if (!size) return {std::nullopt, std::nullopt};
  return {size->width, size->height};
}

std::vector<RecognizedTextItem> recognizedItemsFromLines(const std::vector<ocr::RecognizedLine>& lines, int width,
                                                         int height) {
  std::vector<RecognizedTextItem> items;
  // Both sizes are divisors below, so a zero would spoil the boxes.
  if (width <= 0 || height <= 0) return items;
  const double W = width;
  const double H = height;
  for (const ocr::RecognizedLine& line : lines) {
    for (const WordRun& run : splitAtWideGaps(line)) {
      std::string text = unicode::trimmedWhitespaceAndNewlines(run.text);
      // The height test applies to the run's own box, which can be lower than its line's. In an
      // image 1000 pixels high, runs under 8 pixels are dropped.
      if (text.empty() || run.box.height() < kMinimumTextHeightFraction * H) continue;
      // Pixel rows count downwards, so the box's bottom edge gives the new origin: bottom 300 of
      // 1000 becomes y = 0.7.
      items.push_back({std::move(text), CGRect(run.box.left / W, 1.0 - run.box.bottom / H, run.box.width() / W,
                                               run.box.height() / H)});
    }
  }
  return items;
}

SimulatorScreenObservation observeSimulatorScreen(const std::filesystem::path& screenshot) {
  SimulatorScreenObservation observation;
  observation.screenshotURL = screenshot;
  std::tie(observation.width, observation.height) = imagePixelSize(screenshot);
  const std::optional<Image> image = readImageFile(screenshot);
  if (!image) {
    throw ocr::TextRecognitionError("The image file " + screenshot.string() + " could not be read for text recognition.");
  }
  // Boxes are scaled by the decoded image's size, not by the width and height stored above, which
  // may be absent.
  observation.recognizedItems =
      recognizedItemsFromLines(media::recognizeTextLines(*image), image->width(), image->height());
  return observation;
}

}  // namespace tarnwick
