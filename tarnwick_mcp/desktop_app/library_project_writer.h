#pragma once
// Puts styled results into the desktop app's library ("Library/Application Support/Tarnwick" under the home folder)
// as editable projects: the media file under a fresh "<title> editable[-N].<ext>" name, its ".tarnwickproj"
// sidecar, for videos a ".taps.json" file, and a media-source tag (the user extended attribute
// "user.com.mossglade.Tarnwick.mediaSource"; best effort, it needs a file system with user xattrs).
//
// Never clobbers another project: a name is free only when its media, sidecar (and for a video, taps) names are all
// free; the media is written to a hidden temporary file (O_EXCL) in the same folder and published with link(2),
// which fails instead of replacing; one process-wide lock covers choosing and reserving a name. No half-written
// media file is ever visible. Files are created 0644 and folders 0755, under the umask.
//
// Errors are the file system's (std::system_error / std::filesystem::filesystem_error, naming the path) and the
// encoder's, thrown unchanged; what was already published stays (a PNG may stay without a sidecar).
#include "TarnwickCore/model/annotation_sidecar_echo.h"
#include "TarnwickCore/model/preset.h"
#include "TarnwickCore/model/screenshot_annotations.h"
#include "TarnwickCore/model/style_enums.h"
#include "TarnwickCore/model/tap_event.h"
#include "platform/image/image.h"
#include "tarnwick_mcp/desktop_app/desktop_records.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

inline constexpr std::string_view kMediaSourceAttribute = "user.com.mossglade.Tarnwick.mediaSource";

// home / "Library/Application Support/Tarnwick", and its "Screenshots" and "Recordings" folders.
std::filesystem::path libraryRootPath();
std::filesystem::path libraryScreenshotsPath();
std::filesystem::path libraryRecordingsPath();

// Creates the folder and missing parents (0755 under the umask); an existing folder is no error.
void createDirectoryWithIntermediates(const std::filesystem::path& folder);

// sanitizedFilenameComponent, or "Tarnwick MCP Demo" when nothing is left.
std::string sanitizedLibraryFileName(std::string_view text);

// "clipboard", "recording", "screenshot", "import" or "unknown", by the first substring of the lower-cased text.
std::string normalizedMediaSource(std::string_view text);
// Writes the tag's bytes (no terminating zero); failures are ignored.
void setMediaSourceAttribute(std::string_view value, const std::filesystem::path& path);

struct ScreenshotProjectRequest {
  explicit ScreenshotProjectRequest(const Image& image) : image(image) {}
  const Image& image;  // the unstyled screenshot: the editor applies the style from the sidecar
  std::optional<PresetConfig> presetConfig;
  std::optional<std::string> presetID;
  AspectRatioPreset aspectRatio = AspectRatioPreset::square;
  std::vector<ScreenshotArrowAnnotation> arrowAnnotations;  // canvas space
  double highlightMaskOpacity = 0.75;
  double highlightCornerRadius = 0.02;
  std::vector<ScreenshotHighlightMask> highlightMasks;  // canvas space
  std::optional<AnnotationSidecarEcho> annotationEcho;
  std::optional<FramingSidecarEcho> framingEcho;
  std::optional<std::string> title;
};

// Saves the PNG and its sidecar in "Screenshots"; the result has no openEditorResult (the caller opens).
EditableLibraryProjectResult writeScreenshotProject(const ScreenshotProjectRequest& request);

// The library video for a project: the source itself when it already lies in "Recordings" without a sidecar,
// else a copy under a free name (extension kept, "mp4" when none). The caller creates "Recordings" first.
std::filesystem::path copyVideoToLibrary(const std::filesystem::path& source, const std::optional<std::string>& title);

// With events: writes them beside the library video. Without: copies the source's taps file there (no gap: through
// a temporary file and rename), returns the existing file when source and destination are one file, and returns
// nothing when the source has none.
std::optional<std::filesystem::path> writeTapEventsFile(const std::vector<TapEvent>& tapEvents,
                                                        const std::filesystem::path& source,
                                                        const std::filesystem::path& libraryMedia);

// The path, standardised with links resolved, is the library root or lies below it. "TarnwickX" is outside.
bool isInsideLibraryRoot(const std::filesystem::path& path);

}  // namespace tarnwick
