/*
 * Saves screenshots and videos into the app's library folders and gives back the paths of what was
 * written. New media takes one route: a TemporaryFile is filled in the destination folder,
 * publishUnderFreeName links it to a free name, and the destructor removes the temporary name.
 * Sidecar and taps paths are derived from the published name, so those files come after it.
 * writeScreenshotProject does the whole sequence for an image; for a video, copyVideoToLibrary
 * gives the media path that writeTapEventsFile then needs. The name lock is the only state that
 * calls share in memory.
 */
#include "tarnwick_mcp/desktop_app/library_project_writer.h"

#include "platform/image/image_io.h"
#include "platform/json/json.h"
#include "platform/settings/user_folders.h"
#include "platform/util/atomic_file.h"
#include "platform/util/unique_fd.h"
#include "platform/util/uuid.h"
#include "tarnwick_mcp/catalogue/output_paths.h"
#include "tarnwick_mcp/desktop_app/external_opener.h"
#include "tarnwick_mcp/desktop_app/project_sidecar.h"
#include "tarnwick_mcp/desktop_app/project_style.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <system_error>

namespace tarnwick {
namespace fs = std::filesystem;
namespace {

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Takes its reason from errno, so call it directly after the failing system call, before another
// call can change the value.
[[noreturn]] void throwErrno(const std::string& what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// A hidden file in the destination folder that is removed unless published.
class TemporaryFile {
 public:
  // The random UUID keeps parallel writers apart. The file lies in the destination folder because
  // link and rename cannot cross file systems.
  explicit TemporaryFile(const fs::path& folder)
      : path_(folder / (".tarnwick-library-" + UUID::random().uuidString() + ".tmp")) {}
  // Runs after success and after an exception alike. After a link the data lives on under the
  // media name and only the hidden name goes; after a rename the hidden name is already gone and
  // unlink fails without effect.
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const fs::path& path() const { return path_; }

  // Creates the file exclusively and lets `fill` write it; flushed to disk before returning.
  void write(const std::function<void(int fd)>& fill) {
    UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0) throwErrno("Could not create a library file", path_);
    fill(fd.get());
    // The flush comes before the caller publishes the name, and close is checked as well because
    // some file systems report a write error only there.
    if (::fsync(fd.get()) != 0) throwErrno("Could not write a library file", path_);
    if (fd.close() != 0) throwErrno("Could not write a library file", path_);
  }

 private:
  fs::path path_;
};

// write may take fewer bytes than offered: if it takes 4 of 10, the next round offers the other 6.
// An interrupted call is simply repeated.
void writeAll(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno("Could not write a library file", path);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Copies in blocks of 1 MiB, so memory use does not grow with the size of a video. An empty source
// gives an empty file.
void copyInto(int destination, const fs::path& source, const fs::path& destinationPath) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) throwErrno("Could not read the source file", source);
  std::string buffer(1 << 20, '\0');
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno("Could not read the source file", source);
    }
    if (n == 0) return;
    writeAll(destination, std::string_view(buffer.data(), static_cast<size_t>(n)), destinationPath);
  }
}

// lstat does not follow links, so a dangling symlink also counts as taken. Only ENOENT proves a
// name free; any other error is treated as taken.
bool nameTaken(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// Only the last extension is replaced: "a.b.mp4" gives "a.b.taps.json".
fs::path tapsPath(const fs::path& media) {
  auto path = media;
  path.replace_extension("taps.json");
  return path;
}

// Choosing and reserving a name happen under this lock, so two calls of this process never pick one name; link(2)
// keeps us from replacing anything another process made meanwhile.
std::mutex& nameLock() {
  static std::mutex lock;
  return lock;
}

// Publishes the filled temporary file as folder/"<base> editable[-N].<extension>" and returns that path.
fs::path publishUnderFreeName(const fs::path& folder, std::string_view base, std::string_view extension, bool withTaps,
                              const TemporaryFile& temporary) {
  // The base is cleaned on its own first, so that an empty one becomes the fallback name before "
  // editable" is added; the joined name is then cleaned again.
  const std::string name = sanitizedLibraryFileName(sanitizedLibraryFileName(base) + " editable");
  std::lock_guard guard(nameLock());
  // For the base "Demo" and "png" this tries "Demo editable.png", then "Demo editable-2.png",
  // "Demo editable-3.png" and so on.
  for (int n = 1;; ++n) {
    const std::string stem = n == 1 ? name : name + "-" + std::to_string(n);
    const fs::path media = folder / (stem + "." + std::string(extension));
    if (nameTaken(media) || nameTaken(projectSidecarPath(media)) || (withTaps && nameTaken(tapsPath(media)))) continue;
    if (::link(temporary.path().c_str(), media.c_str()) == 0) return media;
    // EEXIST means that the name was taken after the check above, so the loop moves on to the next
    // number. Other errors end the search.
    if (errno != EEXIST) throwErrno("Could not save the library file", media);
  }
}

// Joins two sources: the look comes from the style built out of the preset, while aspect ratio,
// title, masks and arrows come straight from the request.
ScreenshotProjectState makeScreenshotState(const ScreenshotProjectRequest& request) {
  const auto style = makeScreenshotProjectStyle(request.presetConfig);
  ScreenshotProjectState state;
  copySharedProjectSettings(style, state);
  state.shadowRadius = style.shadowRadius;
  state.padding = style.paddingPercent;
  state.zoomLevel = style.zoomLevel;
  state.focusX = style.focusX;
  state.focusY = style.focusY;
  state.aspectRatio = request.aspectRatio;
  state.devicePlacement = MCPDevicePlacement::forAlignment(style.alignment);
  state.cropTransparentExportsToDevice = style.cropTransparentExportsToDevice;
  state.customName = request.title;
  if (request.presetID) state.activePresetID = UUID::parse(*request.presetID);
  state.highlightMasks = request.highlightMasks;
  state.highlightMaskOpacity = request.highlightMaskOpacity;
  state.highlightCornerRadius = request.highlightCornerRadius;
  state.arrowAnnotations = request.arrowAnnotations;
  return state;
}

void tagMediaSource(std::string_view sourceText, const fs::path& path) {
  const std::string word = normalizedMediaSource(sourceText);
  // An unrecognised source leaves the file without a tag instead of storing "unknown".
  if (word != "unknown") setMediaSourceAttribute(word, path);
}

// A title made only of blanks counts as missing, so the fallback is used.
std::string baseText(const std::optional<std::string>& title, std::string_view fallback) {
  if (title) {
    const auto text = trimmed(*title);
    if (!text.empty()) return std::string(text);
  }
  return std::string(fallback);
}

}  // namespace

fs::path libraryRootPath() { return settings::homeDirectory() / "Library/Application Support/Tarnwick"; }
fs::path libraryScreenshotsPath() { return libraryRootPath() / "Screenshots"; }
fs::path libraryRecordingsPath() { return libraryRootPath() / "Recordings"; }

// Works from the top down, so each parent exists before its child is made. EEXIST is accepted at
// each step, which also covers another process creating the same folder at the same time.
void createDirectoryWithIntermediates(const fs::path& folder) {
  fs::path current;
  for (const auto& part : folder) {
    current /= part;
    if (::mkdir(current.c_str(), 0755) == 0 || errno == EEXIST) continue;
    throwErrno("Could not create the folder", current);
  }
  // mkdir reports EEXIST for a plain file too, so the finished path is checked to be a folder.
  if (!fs::is_directory(folder)) throw fs::filesystem_error("Could not create the folder", folder,
                                                            std::make_error_code(std::errc::not_a_directory));
}

std::string sanitizedLibraryFileName(std::string_view text) {
  std::string name = sanitizedFilenameComponent(text);
  return name.empty() ? "Tarnwick MCP Demo" : name;
}

std::string normalizedMediaSource(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"clipboard", "clipboard"}, {"recording", "recording"}, {"mcp", "recording"},
      {"screenshot", "screenshot"}, {"import", "import"}, {"drag_drop", "import"}, {"file_importer", "import"}};
  // The order of the table decides, not the position in the text: "mcp_screenshot" gives
  // "recording", because "mcp" is tried before "screenshot".
  for (const auto& [needle, word] : table)
    if (lower.find(needle) != std::string::npos) return std::string(word);
  return "unknown";
}

void setMediaSourceAttribute(std::string_view value, const fs::path& path) {
  ::setxattr(path.c_str(), std::string(kMediaSourceAttribute).c_str(), value.data(), value.size(), 0);
}

EditableLibraryProjectResult writeScreenshotProject(const ScreenshotProjectRequest& request) {
  const fs::path folder = libraryScreenshotsPath();
  createDirectoryWithIntermediates(folder);
  // Encoding comes before the temporary file, so an encoder error leaves nothing in the library
  // folder to remove.
  const std::string png = encodePNG(request.image);
  TemporaryFile temporary(folder);
  temporary.write([&](int fd) { writeAll(fd, png, temporary.path()); });
  const fs::path media =
      publishUnderFreeName(folder, baseText(request.title, "Tarnwick MCP Screenshot"), "png", false, temporary);
  tagMediaSource("screenshot", media);

  ScreenshotProjectDocument document;
  document.createdAt = std::chrono::system_clock::now();
  document.state = makeScreenshotState(request);
  document.mcpAnnotations = request.annotationEcho;
  document.mcpFraming = request.framingEcho;
  // The sidecar can only be placed now, since its path depends on the number that publishing
  // settled on.
  const fs::path sidecar = projectSidecarPath(media);
  writeProjectSidecar(sidecar, document);

  EditableLibraryProjectResult result;
  result.libraryMediaPath = media.string();
  result.projectPath = sidecar.string();
  result.openEditorURL = makeOpenEditorURL(result.libraryMediaPath);
  result.openEditorCommand = openCommandText(result.openEditorURL);
  if (request.annotationEcho) result.annotationSpaceNote = annotationSpaceNote();
  return result;
}

fs::path copyVideoToLibrary(const fs::path& source, const std::optional<std::string>& title) {
  const fs::path standardised = fs::absolute(source).lexically_normal();
  const std::string recordings = libraryRecordingsPath().lexically_normal().string();
  // The closing slash keeps a neighbour such as "Recordings2" from passing as part of
  // "Recordings".
  const std::string prefix = recordings.ends_with('/') ? recordings : recordings + "/";
  std::error_code error;
  // A video that already has a sidecar belongs to a project, so it is copied and the new project
  // gets its own media file.
  if (standardised.string().starts_with(prefix) && !fs::exists(projectSidecarPath(standardised), error))
    return standardised;

  // extension() includes the dot, and substr(1) drops it: ".mov" becomes "mov".
  const std::string extension = standardised.has_extension() ? standardised.extension().string().substr(1) : "mp4";
  const fs::path folder = libraryRecordingsPath();
  TemporaryFile temporary(folder);
  temporary.write([&](int fd) { copyInto(fd, standardised, temporary.path()); });
  return publishUnderFreeName(folder, baseText(title, standardised.stem().string()), extension, true, temporary);
}

std::optional<fs::path> writeTapEventsFile(const std::vector<TapEvent>& tapEvents, const fs::path& source,
                                           const fs::path& libraryMedia) {
  const fs::path destination = tapsPath(libraryMedia);
  // Events handed in win over a taps file beside the source, which is then not looked at.
  if (!tapEvents.empty()) {
    writeFileAtomically(destination, json::prettyText(toJSON(tapEvents)));
    return destination;
  }
  const fs::path sourceTaps = tapsPath(source);
  std::error_code error;
  if (!fs::exists(sourceTaps, error)) return std::nullopt;
  // When the destination does not exist yet, equivalent reports an error and returns false, and
  // the copy below goes ahead.
  if (fs::equivalent(sourceTaps, destination, error)) return destination;  // a video used in place
  TemporaryFile temporary(destination.parent_path());
  temporary.write([&](int fd) { copyInto(fd, sourceTaps, temporary.path()); });
  // Unlike link, rename replaces an existing taps file, and in one step, so a reader finds either
  // the old or the new content.
  if (::rename(temporary.path().c_str(), destination.c_str()) != 0) throwErrno("Could not save the taps file", destination);
  return destination;
}

// Both sides are resolved the same way, so a home folder reached through a link still matches.
// weakly_canonical also accepts a path whose last parts do not exist yet. If resolving reports an
// error, the answer is false.
bool isInsideLibraryRoot(const fs::path& path) {
  std::error_code error;
  const auto root = fs::weakly_canonical(fs::absolute(libraryRootPath()), error);
  if (error) return false;
  const auto candidate = fs::weakly_canonical(fs::absolute(path), error);
  if (error) return false;
  const std::string rootText = root.string(), candidateText = candidate.string();
  if (candidateText == rootText) return true;
  const std::string prefix = rootText.ends_with('/') ? rootText : rootText + "/";
  return candidateText.starts_with(prefix);
}

}  // namespace tarnwick
