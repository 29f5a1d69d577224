// Stand-in process for the tuning persistence tests: applies "grain <name> <value>" and "zoom <name> <value>"
// assignments to the shared tuning objects, waits for the grain save, then prints every setting as key=value.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "TarnwickCore/render/grain_tuning.h"
#include "TarnwickCore/render/zoom_blur_tuning.h"
#include "platform/json/json.h"

using tarnwick::GrainTuning;
using tarnwick::ZoomBlurTuning;

int main(int argc, char** argv) {
  auto& grain = GrainTuning::shared();
  auto& zoom = ZoomBlurTuning::shared();
  for (int i = 1; i + 2 < argc; i += 3) {
    const std::string_view kind = argv[i], name = argv[i + 1];
    const double value = std::strtod(argv[i + 2], nullptr);
    if (kind == "grain") {
      for (auto s : GrainTuning::allSettings)
        if (GrainTuning::key(s) == "GrainTuning." + std::string(name)) grain.setValue(s, value);
    } else {
      for (auto s : ZoomBlurTuning::allSettings)
        if (ZoomBlurTuning::key(s) == "TarnwickZoomBlurTuning_" + std::string(name)) zoom.setValue(s, value);
    }
  }
  if (!grain.waitForPendingSave(std::chrono::seconds(10))) return 2;
  for (auto s : GrainTuning::allSettings)
    std::printf("%s=%s\n", std::string(GrainTuning::key(s)).c_str(),
                tarnwick::json::numberText(grain.value(s)).c_str());
  for (auto s : ZoomBlurTuning::allSettings)
    std::printf("%s=%s\n", std::string(ZoomBlurTuning::key(s)).c_str(),
                tarnwick::json::numberText(zoom.value(s)).c_str());
  return 0;
}
