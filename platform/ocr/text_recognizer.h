#pragma once
// Text lines of an image by Tesseract (English, LSTM engine, automatic page segmentation), with the words of each
// line and pixel boxes (top-left origin, right and bottom exclusive), in Tesseract's own reading order.
//
// Initialising an engine costs about 150 ms, so recognizeTextLines borrows one from a process-wide pool and gives it
// back afterwards; an engine holds no state from one image to the next. Safe from any thread; an engine is used by
// one thread at a time.
#include "platform/image/image.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick::ocr {

class TextRecognitionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PixelBox {
  int left = 0;
  int top = 0;
  int right = 0;   // exclusive
  int bottom = 0;  // exclusive
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

struct RecognizedWord {
  std::string text;  // UTF-8
  PixelBox box;
};

struct RecognizedLine {
  PixelBox box;
  std::vector<RecognizedWord> words;  // left to right as recognised; never empty
};

// One initialised engine. Throws TextRecognitionError "English text recognition data is not installed
// (tesseract-ocr-eng)." when the English model cannot be loaded from `dataPath` (none: Tesseract's default place).
class TextRecognizer {
 public:
  explicit TextRecognizer(const std::optional<std::filesystem::path>& dataPath = std::nullopt);
  ~TextRecognizer();
  TextRecognizer(const TextRecognizer&) = delete;
  TextRecognizer& operator=(const TextRecognizer&) = delete;

  // The lines of a premultiplied BGRA image, composited over white.
  std::vector<RecognizedLine> recognize(const Image& image);

 private:
  struct Engine;
  std::unique_ptr<Engine> engine_;
};

// recognize() on a pooled engine (made on first need).
std::vector<RecognizedLine> recognizeTextLines(const Image& image);

}  // namespace tarnwick::ocr
