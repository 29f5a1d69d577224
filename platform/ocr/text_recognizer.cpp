#include "platform/ocr/text_recognizer.h"


#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <omp.h>

#include <algorithm>
#include <mutex>

namespace tarnwick::ocr {
namespace {

// Screenshots carry no resolution; a fixed one keeps Tesseract from guessing (and from warning about it).
constexpr int kSourceResolution = 300;

struct DeleteTesseractText {
  void operator()(char* text) const { delete[] text; }
};
using TesseractText = std::unique_ptr<char, DeleteTesseractText>;

PixelBox boxAt(const tesseract::ResultIterator& it, tesseract::PageIteratorLevel level) {
  PixelBox box;
  it.BoundingBox(level, &box.left, &box.top, &box.right, &box.bottom);
  return box;
}

// Grey over white: Tesseract binarises anyway, and one byte per pixel is the cheapest form to hand over.
std::vector<unsigned char> greyOverWhite(const Image& image) {
  std::vector<unsigned char> grey(static_cast<std::size_t>(image.width()) * image.height());
  for (int y = 0; y < image.height(); ++y) {
    const std::uint8_t* row = image.row(y);
    unsigned char* out = grey.data() + static_cast<std::size_t>(y) * image.width();
    for (int x = 0; x < image.width(); ++x) {
      const std::uint8_t* p = row + x * 4;
      const int white = 255 - p[3];
      const int luma = (29 * (p[0] + white) + 150 * (p[1] + white) + 77 * (p[2] + white)) >> 8;
      out[x] = static_cast<unsigned char>(std::min(luma, 255));
    }
  }
  return grey;
}

}  // namespace

struct TextRecognizer::Engine {
  tesseract::TessBaseAPI api;
};

TextRecognizer::TextRecognizer(const std::optional<std::filesystem::path>& dataPath)
    : engine_(std::make_unique<Engine>()) {
  const std::string path = dataPath ? dataPath->string() : std::string();
  if (engine_->api.Init(dataPath ? path.c_str() : nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
    throw TextRecognitionError("English text recognition data is not installed (tesseract-ocr-eng).");
  }
  engine_->api.SetPageSegMode(tesseract::PSM_AUTO);
}

TextRecognizer::~TextRecognizer() = default;

std::vector<RecognizedLine> TextRecognizer::recognize(const Image& image) {
  std::vector<RecognizedLine> lines;
  if (image.empty()) return lines;
  // Tesseract's LSTM opens an OpenMP team of four at every step, and the team's workers spin between steps: beside
  // other busy threads (a build, or recognitions side by side) one recognition then takes a minute instead of a
  // second. Dynamic teams are no cure, since libgomp sizes them from the 15-minute load average, and Tesseract names
  // its team size, which overrides omp_set_num_threads. No active parallel level makes every team one thread; the
  // setting belongs to the calling thread. Concurrency comes from engines side by side.
  omp_set_max_active_levels(0);
  tesseract::TessBaseAPI& api = engine_->api;
  const std::vector<unsigned char> grey = greyOverWhite(image);
  api.SetImage(grey.data(), image.width(), image.height(), 1, image.width());
  api.SetSourceResolution(kSourceResolution);
  const int status = api.Recognize(nullptr);
  if (status != 0) {
    api.Clear();
    throw TextRecognitionError("Text recognition failed.");
  }
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (it) {
    do {
      if (it->Empty(tesseract::RIL_WORD)) continue;
      const TesseractText text(it->GetUTF8Text(tesseract::RIL_WORD));
      if (!text) continue;
      if (lines.empty() || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
        lines.push_back({boxAt(*it, tesseract::RIL_TEXTLINE), {}});
      }
      lines.back().words.push_back({text.get(), boxAt(*it, tesseract::RIL_WORD)});
    } while (it->Next(tesseract::RIL_WORD));
  }
  it.reset();
  api.Clear();
  std::erase_if(lines, [](const RecognizedLine& line) { return line.words.empty(); });
  return lines;
}

namespace {

class EnginePool {
 public:
  explicit EnginePool(std::unique_ptr<TextRecognizer> first) { idle_.push_back(std::move(first)); }

  std::unique_ptr<TextRecognizer> take() {
    {
      const std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        auto engine = std::move(idle_.back());
        idle_.pop_back();
        return engine;
      }
    }
    return std::make_unique<TextRecognizer>();
  }
  void giveBack(std::unique_ptr<TextRecognizer> engine) {
    const std::lock_guard lock(mutex_);
    idle_.push_back(std::move(engine));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<TextRecognizer>> idle_;
};

EnginePool& pool() {
  // Destroyed at exit before Tesseract's model cache (which the first engine creates, so it is older), which would
  // otherwise report the engines as leaks.
  static EnginePool shared(std::make_unique<TextRecognizer>());
  return shared;
}

}  // namespace

std::vector<RecognizedLine> recognizeTextLines(const Image& image) {
  std::unique_ptr<TextRecognizer> engine = pool().take();
  std::vector<RecognizedLine> lines = engine->recognize(image);
  pool().giveBack(std::move(engine));
  return lines;
}

}  // namespace tarnwick::ocr
