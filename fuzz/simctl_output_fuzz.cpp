// simctl's output: the device listing, appinfo's property-list text, UDIDs in free text, the app info record and
// the seed-container check on two printed paths (the first two lines). Readers refuse only with
// json::DecodingError.
#include "TarnwickCore/simulator/simctl_output.h"
#include "TarnwickCore/simulator/simulator_app_info.h"
#include "fuzz/fuzz_support.h"
#include "platform/json/decoding.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::bytes(data, size);
  try {
    for (const auto& device : simctl_output::decodeDeviceList(text)) {
      (void)device.toSimulatorDevice();
      (void)simctl_output::shortRuntimeName(device.runtimeIdentifier);
    }
  } catch (const json::DecodingError&) {
  }
  const std::string output = simctl_output::outputText(text);
  if (const auto udid = simctl_output::extractUDID(output))
    if (udid->size() != 36) __builtin_trap();
  for (const char* key : {"CFBundleDisplayName", "CFBundleName", "CFBundleExecutable", "Path", "a.b"})
    (void)simctl_output::appInfoValue(output, key);
  (void)simctl_output::shortRuntimeName(output);
  (void)simctl_output::containsIgnoringCase(output, output.substr(0, output.size() / 2));
  if (const auto value = fuzz::parseFrameJson(text)) {
    try {
      (void)simulatorAppInfoFromJSON(*value);
    } catch (const json::DecodingError&) {
    }
  }
  const auto firstBreak = output.find('\n');
  if (firstBreak != std::string::npos) {
    const std::string source = output.substr(0, firstBreak);
    const std::string rest = output.substr(firstBreak + 1);
    const std::string destination = rest.substr(0, rest.find('\n'));
    (void)simctl_output::seedContainerRefusal(source, destination, std::filesystem::path("/home/me"));
  }
  return 0;
}
