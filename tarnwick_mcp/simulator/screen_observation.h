#pragma once
// What a Simulator screenshot shows: its pixel size and its recognised lines of text, each with a box in
// normalized image coordinates (0...1, origin at the lower-left corner, y growing upwards), in the recogniser's
// order. The demo recording relies on the texts, their order and the midpoints of their boxes.
//
// Tesseract joins words across a wide gap into one line ("Oat porridge      650 cal" on a list row); such a line
// becomes one item per run of words, split wherever two neighbouring words are further apart than twice the line's
// height, so each item is what one on-screen label says.
#include "platform/geometry/geometry.h"
#include "platform/ocr/text_recognizer.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick {

struct RecognizedTextItem {
  std::string text;     // trimmed; never empty
  CGRect boundingBox;   // normalized, lower-left origin
};

struct SimulatorScreenObservation {
  std::filesystem::path screenshotURL;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::vector<RecognizedTextItem> recognizedItems;

  std::vector<std::string> recognizedTexts() const;
};

// Lines lower than this fraction of the image height are dropped.
inline constexpr double kMinimumTextHeightFraction = 0.008;
// Neighbouring words further apart than this many line heights belong to separate items.
inline constexpr double kWideGapLineHeights = 2.0;

// Width and height from the file's header; both absent when it cannot be read.
std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> imagePixelSize(const std::filesystem::path& file);

// Pure: recognised lines of a width × height image to items (split at wide gaps, trimmed, blanks and lines under
// the minimum height dropped, boxes normalized and flipped), in the lines' order.
std::vector<RecognizedTextItem> recognizedItemsFromLines(const std::vector<ocr::RecognizedLine>& lines, int width,
                                                         int height);

// Throws ocr::TextRecognitionError naming the path for a missing or undecodable file, and when the English model
// is not installed.
SimulatorScreenObservation observeSimulatorScreen(const std::filesystem::path& screenshot);

}  // namespace tarnwick
