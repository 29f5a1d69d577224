#pragma once
// open_tarnwick_editor: opens a media file of the desktop app's library in its editor through the editor deep link.
// Checks, in order: media_path given ("missing_media_path"), something exists there ("media_not_found"), it lies
// in the library ("media_outside_tarnwick_library"); all not retryable, nothing opened before they pass. A deep
// link that fails to open is a warning, not an error. Blocks while the opener runs (at most 15 s per attempt).
#include "platform/json/json.h"
#include "tarnwick_mcp/results/recording_records.h"
#include "tarnwick_mcp/server/tool_error.h"

namespace tarnwick {

ToolOperation<OpenTarnwickEditorResult> openEditorTool(const json::Json& arguments);

}  // namespace tarnwick
