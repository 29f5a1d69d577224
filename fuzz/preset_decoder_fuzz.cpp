// Preset files and BuiltInPresets.json-shaped input: a JSON array of presets decoded one by one as the library
// does. A reader may only refuse with json::DecodingError, and a decoded preset, once encoded, encodes and decodes
// to itself.
#include "TarnwickCore/model/preset.h"
#include "fuzz/fuzz_support.h"
#include "platform/json/decoding.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto document = fuzz::parseFrameJson(fuzz::bytes(data, size));
  if (!document) return 0;
  const json::Json elements = document->is_array() ? *document : json::Json::array({*document});
  for (const auto& element : elements) {
    try {
      // The first encoding may settle things (a missing date becomes now, written in whole seconds); from then
      // on encoding and decoding give the same preset.
      const Preset settled = Preset::fromJSON(toJSON(Preset::fromJSON(element)));
      if (!(Preset::fromJSON(toJSON(settled)) == settled)) __builtin_trap();
    } catch (const json::DecodingError&) {
    }
  }
  return 0;
}
