/*
 * Turns a finished video render into the tool's reply. styleVideoTail is the entry point: it
 * gathers warnings and artifacts, reads the opening and library options from the raw arguments,
 * and fills the StyledVideoResult from the render result. When a library project is wanted,
 * addLibraryProject copies the raw video into the library, writes the sidecar built by
 * projectState beside it, and reports through the same artifact and warning lists. Failures on
 * this optional path become warnings, so the styled video is still reported, while a cancellation
 * passes through.
 */
#include "tarnwick_mcp/video_tools/styled_video_outputs.h"

#include "platform/util/cancellation.h"
#include "platform/util/iso8601.h"
#include "tarnwick_mcp/catalogue/scalar_arguments.h"
#include "tarnwick_mcp/catalogue/video_edit_plan_arguments.h"
#include "tarnwick_mcp/desktop_app/external_opener.h"
#include "tarnwick_mcp/desktop_app/library_project_writer.h"
#include "tarnwick_mcp/desktop_app/project_sidecar.h"
#include "tarnwick_mcp/desktop_app/project_style.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// Empty when the call carried no arguments object, so the callers choose the default with
// value_or.
std::optional<bool> option(const std::optional<json::Json>& arguments, std::string_view key) {
  if (!arguments || !arguments->is_object()) return std::nullopt;
  return boolArgument(key, *arguments);
}

// Describes the edit against the raw video, because the library holds a copy of the source and not
// the styled output. Needs in.resolved.preset to be set, since its id is read without a check.
VideoProjectState projectState(const StyledVideoTailInputs& in, const std::string& title) {
  const VideoProjectStyle style = makeVideoProjectStyle(in.config, in.device);
  const VideoStyler::EditSummary& summary = in.result.editSummary;
  VideoProjectState state;
  // Goes first, so the assignments below have the last word on any field that both set.
  copySharedProjectSettings(style, state);
  state.mockupMode = "Device";
  state.devicePadding = style.paddingPercent;
  state.deviceShadowRadius = style.shadowRadius;
  state.shadowColor = style.shadowColor;
  state.contentAlignment = style.alignment;
  state.aspectRatio = in.aspectRatio;
  // The trim covers the whole source; what was cut or sped up is carried by the slices below.
  state.trimStart = 0;
  state.trimEnd = in.result.sourceDuration;
  // The cues are converted with the help of the rendered segments and both durations, so they are
  // not stored exactly as they were passed in.
  state.zoomEffects =
      makeVideoProjectZoomEffects(in.zoomCues, summary.segments, summary.sourceDuration, summary.outputDuration);
  // Each slice gets the segment's source range twice and a fresh id. A segment from 2 s to 5 s at
  // speed 2 becomes {2, 5, 2, 5, 2}; the times stay in source seconds and are not shortened to 1.5
  // s.
  for (const auto& segment : summary.segments)
    state.videoSlices.push_back({UUID::random(), segment.sourceStartTime, segment.sourceEndTime,
                                 segment.sourceStartTime, segment.sourceEndTime, segment.playbackSpeed});
  state.showTapIndicators = style.showTapIndicators;
  state.loopEnabled = false;
  state.customName = title;
  state.expandedSections = {"bezel"};
  state.activePresetID = in.resolved.preset->id;
  // Reads the zoom effects assigned above, so it has to stay after them; without any zooms it is
  // false.
  state.zoomsOwnedByPreset = !state.zoomEffects.empty();
  return state;
}

// The editable project in the library; none (with a warning) when a step fails. Files already made stay.
std::optional<EditableLibraryProjectResult> addLibraryProject(const StyledVideoTailInputs& in, bool openEditor,
                                                              const std::string& rawType,
                                                              std::vector<Artifact>& artifacts,
                                                              std::vector<std::string>& warnings) {
  EditableLibraryProjectResult project;
  try {
    // Without a feature the title is the file name less its extension: "login.mov" gives "login".
    const std::string title = in.feature ? *in.feature : in.sourceURL.stem().string();
    createDirectoryWithIntermediates(libraryRecordingsPath());
    const fs::path libraryVideo = copyVideoToLibrary(in.sourceURL, title);
    const std::string source = normalizedMediaSource("mcp_recording");
    if (source != "unknown") setMediaSourceAttribute(source, libraryVideo);
    const fs::path sidecar = projectSidecarPath(libraryVideo);
    writeProjectSidecar(sidecar, VideoProjectDocument{std::chrono::system_clock::now(), projectState(in, title)});
    const auto tapsFile = writeTapEventsFile(in.tapEvents, in.sourceURL, libraryVideo);
    project.libraryMediaPath = libraryVideo.string();
    project.projectPath = sidecar.string();
    if (tapsFile) project.tapEventsPath = tapsFile->string();
    project.openEditorURL = makeOpenEditorURL(libraryVideo.string());
    project.openEditorCommand = openCommandText(project.openEditorURL);
  } catch (const CancellationError&) {
    // Caught ahead of the general handler so that a cancelled call ends here and is not reported
    // as a library warning.
    throw;
  } catch (const std::exception& error) {
    warnings.push_back(std::string("Could not register an editable Tarnwick Library project: ") + error.what());
    return std::nullopt;
  }
  // Listed only after each step above has succeeded, so a project that failed halfway adds a
  // warning but no artifacts. The library video is a copy of the source and therefore keeps its
  // MIME type.
  artifacts.push_back({"editable_video", project.libraryMediaPath, rawType});
  artifacts.push_back({"tarnwick_project", project.projectPath, "application/json"});
  if (project.tapEventsPath) artifacts.push_back({"tap_events", *project.tapEventsPath, "application/json"});
  // Outside the try block: the project already exists, so a failed opening adds a warning and the
  // project is still returned with its link.
  if (openEditor) {
    project.openEditorResult = openInEditor(project.openEditorURL);
    if (!project.openEditorResult->succeeded)
      warnings.push_back(openFailureWarning("Could not open the Tarnwick editor deep link", *project.openEditorResult));
  }
  return project;
}

}  // namespace

std::string rawVideoMimeType(const fs::path& source) {
  std::string extension = source.extension().string();
  // Lowercases ".MOV" to ".mov" before the comparison. The unsigned char parameter matters,
  // because std::tolower is undefined for negative char values, which bytes outside ASCII can be.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".mov" ? "video/quicktime" : "video/mp4";
}

ToolOperation<StyledVideoResult> styleVideoTail(const StyledVideoTailInputs& in) {
  ToolOperation<StyledVideoResult> operation;
  const std::string rawType = rawVideoMimeType(in.sourceURL);
  // Warnings keep the order of the work: preset resolution, render, library, then opening the
  // output.
  operation.warnings = in.resolved.warnings;
  operation.warnings.insert(operation.warnings.end(), in.result.warnings.begin(), in.result.warnings.end());
  operation.artifacts.push_back({"raw_video", in.sourceURL.string(), rawType});
  operation.artifacts.push_back({"styled_video", in.result.outputURL.string(), "video/mp4"});

  const bool openEditor = option(in.arguments, "open_in_editor").value_or(false);
  // Opening the editor needs a library project, so open_in_editor=true alone also adds one. With
  // add_to_library=false given as well, no project is made and the editor is not opened either,
  // since that happens inside addLibraryProject.
  const bool addToLibrary = option(in.arguments, "add_to_library").value_or(openEditor);
  const bool openOutput = option(in.arguments, "open_output").value_or(false);

  StyledVideoResult& data = operation.data;
  if (addToLibrary) data.libraryProject = addLibraryProject(in, openEditor, rawType, operation.artifacts, operation.warnings);
  if (openOutput) {
    const std::string path = in.result.outputURL.string();
    data.openOutputResult = runOpenCommand({path}, openCommandText(path));
    if (!data.openOutputResult->succeeded)
      operation.warnings.push_back(openFailureWarning("Could not open polished MP4 for review", *data.openOutputResult));
  }

  const VideoStyler::Result& result = in.result;
  data.rawVideoPath = in.sourceURL.string();
  data.styledVideoPath = result.outputURL.string();
  data.width = result.width;
  data.height = result.height;
  data.duration = result.duration;
  data.sourceDuration = result.sourceDuration;
  data.frameRate = result.frameRate;
  data.frameCount = result.frameCount;
  data.sourceWidth = result.sourceWidth;
  data.sourceHeight = result.sourceHeight;
  data.sourceCodec = result.sourceCodec;
  data.device = {in.device.id, in.device.name};
  data.preset = in.resolved.preset->name;
  data.presetId = in.resolved.preset->id.uuidString();
  // Stays unset when the preset was resolved without a family.
  if (in.resolved.family) data.presetFamilyId = in.resolved.family->familyID;
  data.presetVariantAspectRatio = in.resolved.configAspectRatio;
  data.requestedPreset = in.requestedPreset;
  data.requestedAspectRatio = std::string(rawValue(in.aspectRatio));
  data.maxDimension = in.maxDimension;
  data.edit = makeVideoEditSummary(result.editSummary);
  // These are the cues as requested, with their own times, unlike the converted zoom effects in
  // the project.
  for (const auto& cue : in.zoomCues)
    data.zooms.push_back({cue.startTime, cue.endTime, cue.scale, cue.focusPoint.x, cue.focusPoint.y, cue.rampDuration});
  data.createdAt = iso8601::textWithFractionalSeconds(std::chrono::system_clock::now());
  return operation;
}

}  // namespace tarnwick
