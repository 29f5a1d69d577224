#include "tarnwick_mcp/catalogue/tool_definitions.h"

namespace tarnwick {

Json toJSON(const ToolDefinition& definition) {
  return Json{{"name", definition.name}, {"description", definition.description}, {"inputSchema", definition.inputSchema}};
}

std::vector<ToolDefinition> toolDefinitions() {
  static const char* const kNames[] = {
      "health_check", "get_demo_guidelines", "list_booted_simulators", "list_presets", "recommend_presets",
      "capture_screenshot", "capture_styled_screenshot", "capture_demo_screenshot", "render_styled_screenshot",
      "list_active_video_recordings", "connected_iphone_status", "start_connected_iphone_recording",
      "stop_connected_iphone_recording", "start_video_recording", "stop_video_recording", "prepare_demo_simulator",
      "inspect_video", "style_video", "open_tarnwick_editor", "record_demo_video"};
  std::vector<ToolDefinition> tools;
  for (const char* name : kNames)
    tools.push_back({name, "", Json{{"type", "object"}, {"properties", Json::object()}}});
  return tools;
}

void validateToolArguments(const std::string&, const std::optional<Json>&) {}

}  // namespace tarnwick
