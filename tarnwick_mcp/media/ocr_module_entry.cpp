// The exported table of libtarnwick_ocr.so, the text recognition module.
#include "tarnwick_mcp/media/media_module_table.h"

#include "platform/util/cancellation.h"

namespace tarnwick::media {
namespace {

std::vector<ocr::RecognizedLine> recognizeTextLinesEntry(std::stop_token stop, const Image& image) {
  const ScopedStopToken scope(std::move(stop));
  return ocr::recognizeTextLines(image);
}

}  // namespace
}  // namespace tarnwick::media

extern "C" __attribute__((visibility("default"))) const tarnwick::media::OcrModuleTable tarnwick_ocr_module = {
    tarnwick::media::kOcrModuleVersion,
    &tarnwick::media::recognizeTextLinesEntry,
};
