/*
 * Turns a media_path argument into an opened editor deep link and a result describing the attempt.
 * The path is first brought to one absolute, normalised form, and that same text is then used for
 * the checks, the error messages, the link and the artifact. Failed checks throw, while a failed
 * open still returns the URL and command so the caller can use them.
 */
#include "tarnwick_mcp/desktop_app/open_editor_tool.h"

#include "tarnwick_mcp/catalogue/path_arguments.h"
#include "tarnwick_mcp/catalogue/output_paths.h"
#include "tarnwick_mcp/catalogue/scalar_arguments.h"
#include "tarnwick_mcp/desktop_app/external_opener.h"
#include "tarnwick_mcp/desktop_app/library_project_writer.h"

#include <filesystem>

namespace tarnwick {
namespace fs = std::filesystem;

ToolOperation<OpenTarnwickEditorResult> openEditorTool(const json::Json& arguments) {
  const auto given = pathArgument("media_path", arguments, "media_not_found",
                                  "Use the libraryMediaPath returned by style_video or record_demo_video.");
  if (!given)
    throw TarnwickMCPError(
        "missing_media_path", "open_tarnwick_editor requires media_path.",
        {"Pass libraryProject.libraryMediaPath from a prior style_video or record_demo_video result."}, false);
  // absolute() reports failure through this code instead of throwing. The test below reads it
  // before exists() reuses it, so a path that could not be resolved also ends as media_not_found.
  std::error_code error;
  fs::path media = fs::absolute(fs::path(expandingTildeInPath(*given)), error).lexically_normal();
  // A trailing slash leaves an empty file name: "/lib/a.mov/" becomes "/lib/a.mov" here. The root
  // path is left alone.
  if (!media.has_filename() && media.has_parent_path() && media != media.root_path()) media = media.parent_path();
  const std::string mediaPath = media.string();
  if (error || !fs::exists(media, error))
    throw TarnwickMCPError("media_not_found", "No media file exists at " + mediaPath + ".",
                           {"Use the libraryMediaPath returned by style_video or record_demo_video."}, false);
  if (!isInsideLibraryRoot(media))
    throw TarnwickMCPError("media_outside_tarnwick_library",
                           "open_tarnwick_editor can only open media inside " + libraryRootPath().string() + ".",
                           {"Call style_video or record_demo_video with add_to_library=true, then pass the returned "
                            "libraryProject.libraryMediaPath."},
                           false);

  OpenTarnwickEditorResult result;
  result.mediaPath = mediaPath;
  result.openEditorURL = makeOpenEditorURL(mediaPath);
  result.openEditorCommand = openCommandText(result.openEditorURL);
  result.openResult = openInEditor(result.openEditorURL);
  std::vector<std::string> warnings;
  if (!result.openResult.succeeded)
    warnings.push_back(openFailureWarning("Could not open the Tarnwick editor deep link", result.openResult));
  // The artifact is listed whether or not the editor opened.
  std::vector<Artifact> artifacts = {{"editable_media", mediaPath, "application/octet-stream"}};
  return {std::move(result), std::move(artifacts), std::move(warnings)};
}

}  // namespace tarnwick
