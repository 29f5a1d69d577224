// tools/call arguments: the first byte picks a tool of the catalogue, the rest is its arguments object. The
// unknown-parameter check and every argument reader run on it the way the handlers do, the framing recipe first,
// and stop before anything is captured, rendered or written. A reader may only refuse with TarnwickMCPError: any
// other exception escapes, and libFuzzer reports it.
#include "fuzz/fuzz_support.h"
#include "tarnwick_mcp/catalogue/annotation_arguments.h"
#include "tarnwick_mcp/catalogue/framing_argument.h"
#include "tarnwick_mcp/catalogue/recipe_application.h"
#include "tarnwick_mcp/catalogue/scalar_arguments.h"
#include "tarnwick_mcp/catalogue/screenshot_arguments.h"
#include "tarnwick_mcp/catalogue/style_overrides.h"
#include "tarnwick_mcp/catalogue/tool_definitions.h"
#include "tarnwick_mcp/catalogue/video_edit_plan_arguments.h"
#include "tarnwick_mcp/catalogue/video_scalar_arguments.h"
#include "tarnwick_mcp/catalogue/zoom_plan_arguments.h"
#include "tarnwick_mcp/server/tool_error.h"

using namespace tarnwick;

namespace {

template <class Read>
void refusalAllowed(Read&& read) {
  try {
    read();
  } catch (const TarnwickMCPError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const std::vector<ToolDefinition> tools = toolDefinitions();
  const ToolDefinition& tool = tools[data[0] % tools.size()];
  const auto parsed = fuzz::parseFrameJson(fuzz::bytes(data + 1, size - 1));
  if (!parsed || !parsed->is_object()) return 0;  // the server answers these itself
  const json::Json& given = *parsed;

  refusalAllowed([&] { validateToolArguments(tool.name, given); });

  json::Json arguments = given;
  refusalAllowed([&] { arguments = applyFramingRecipe(given, tool.name != "render_styled_screenshot").arguments; });

  const json::Json properties = tool.inputSchema.value("properties", json::Json::object());
  for (const auto& property : properties.items()) {
    const std::string key = property.key();
    (void)stringArgument(key, arguments);
    (void)boolArgument(key, arguments);
    if (const json::Json* value = argumentValue(key, arguments)) {
      (void)argumentIntegerValue(*value);
      (void)argumentNumberValue(*value);
    }
    refusalAllowed([&] { (void)numberArgument(key, arguments); });
    refusalAllowed([&] { (void)positiveIntegerArgument(key, arguments); });
    refusalAllowed([&] { (void)integerArgumentInRange(key, arguments, 0, -1000, 1000); });
  }
  refusalAllowed([&] { (void)parseMediaKind("media_kind", arguments); });
  refusalAllowed([&] { (void)parseAspectRatio("aspect_ratio", arguments); });
  refusalAllowed([&] { (void)parseMaxDimension(arguments); });
  refusalAllowed([&] { (void)parseFrameRate(arguments); });
  refusalAllowed([&] { (void)parseSeriesMode(arguments); });
  refusalAllowed([&] { (void)parseSeriesMetadata(arguments); });
  refusalAllowed([&] { (void)parseComposition(arguments); });
  refusalAllowed([&] { (void)hasDevicePaddingOverride(arguments); });
  refusalAllowed([&] {
    const auto region = stringArgument("focus_region", arguments);
    (void)parseScreenshotFocusRegion(region);
    (void)spotlightFocusBand(region);
  });
  refusalAllowed([&] { (void)parseAnnotations(arguments); });
  refusalAllowed([&] { (void)parseFraming(arguments); });
  refusalAllowed([&] {
    PresetConfig config;
    parseStyleOverrides(arguments, config);
  });
  refusalAllowed([&] { (void)parseZoomPlan(arguments); });
  refusalAllowed([&] { (void)parseVideoEditPlan(arguments); });
  return 0;
}
