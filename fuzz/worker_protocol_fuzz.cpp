// The render worker protocol, read as each side reads it: the child decodes the request on its standard input, the
// server decodes the response on the child's standard output. Either may only refuse with json::DecodingError; a
// request that decodes names its staging file and marker, and encodes again (a number JSON cannot hold may be
// refused with json::EncodingError).
#include "fuzz/fuzz_support.h"
#include "platform/json/decoding.h"
#include "tarnwick_mcp/video_tools/render_worker_protocol.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::bytes(data, size);
  try {
    const VideoRenderWorkerRequest request = decodeWorkerRequest(text);
    (void)workerStagingURL(request);
    (void)workerCommittedMarkerURL(request);
    try {
      (void)encodeWorkerRequest(request);
    } catch (const json::EncodingError&) {
    }
  } catch (const json::DecodingError&) {
  }
  try {
    const VideoRenderWorkerResponse response = decodeWorkerResponseDocument(text);
    try {
      (void)encodeWorkerResponse(response);
    } catch (const json::EncodingError&) {
    }
  } catch (const json::DecodingError&) {
  }
  return 0;
}
