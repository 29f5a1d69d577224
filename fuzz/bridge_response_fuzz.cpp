// Connected-iPhone bridge responses, read as the bridge reads the app's answer file: the whole text parsed, then
// decoded; a response may only be refused with json::DecodingError. A decoded status is written back as the tools
// write it, which may only refuse a number JSON cannot hold.
#include "fuzz/fuzz_support.h"
#include "platform/json/decoding.h"
#include "tarnwick_mcp/desktop_app/connected_iphone_bridge.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const json::Json document = json::Json::parse(fuzz::bytes(data, size), nullptr, false);
  if (document.is_discarded()) return 0;
  try {
    const ConnectedIPhoneBridgeEnvelope envelope = bridgeEnvelopeFromJSON(document);
    try {
      (void)json::compactText(toJSON(envelope.status));
    } catch (const json::EncodingError&) {
    }
  } catch (const json::DecodingError&) {
  }
  return 0;
}
