// The library writer: free names (never clobbering a project, also under concurrent calls), file name sanitising,
// the media-source tag, library membership, videos used in place or copied, and the taps file.
#include "tarnwick_mcp/desktop_app/library_project_writer.h"

#include "desktop_fixtures.h"
#include "platform/image/image_io.h"
#include "tarnwick_mcp/desktop_app/external_opener.h"
#include "tarnwick_mcp/desktop_app/project_sidecar.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <thread>

namespace tarnwick {
namespace {

using namespace testing;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Width and height differ, so a swap of the two would show in the decoded image. The first byte
// grows with the column up to 120 and the second with the row up to 200, so both fit in a byte.
Image smallScreen() {
  Image image(4, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 4; ++x) {
      auto* p = image.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(40 * x);
      p[1] = static_cast<std::uint8_t>(40 * y);
      p[2] = 128;
      p[3] = 255;
    }
  return image;
}

// The order of directory_iterator is unspecified, so the names are sorted to make them comparable.
// Hidden files are included, which the checks for leftover temporary files rely on.
Strings namesIn(const fs::path& folder) {
  Strings names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// HOME points into the scratch folder, so the library root resolves to "Library/Application
// Support/Tarnwick" below it and the user's own library is not touched. The folder has to be
// declared before home, which is built from its path.
class Library : public ::testing::Test {
 protected:
  fixtures::ScratchFolder folder{"tarnwick-library-"};
  ScopedEnv home{"HOME", folder.path().string()};
  Image screen = smallScreen();

  EditableLibraryProjectResult save(std::optional<std::string> title) {
    ScreenshotProjectRequest request(screen);
    request.title = std::move(title);
    return writeScreenshotProject(request);
  }
};

TEST_F(Library, SanitisedNamesKeepLettersOfAnyScriptAndCollapseTheRest) {
  struct Case {
    std::string text, name;
  };
  // Outer whitespace is trimmed, then each run of characters that are not kept becomes one hyphen.
  // Hyphens already there join the run, so "a//b--c" gives "a-b-c" and "///" a single "-". Text
  // with nothing left after trimming gets the default name.
  const Case cases[] = {
      {"Demo", "Demo"},
      {"///", "-"},
      {"a//b--c", "a-b-c"},
      {"  Café (v1.2)_final ", "Café (v1.2)_final"},
      {"", "Tarnwick MCP Demo"},
      {"   ", "Tarnwick MCP Demo"},
      {"日本語:テスト", "日本語-テスト"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizedLibraryFileName(c.text), c.name) << c.text;
}

TEST_F(Library, ScreenshotNamesAreFreshAndNeverTakeAnotherProjectsSidecar) {
  struct Case {
    std::optional<std::string> title;
    std::string name;
  };
  // The rows build on each other in one folder, so their order matters: each takes the lowest free
  // number, starting at 2 once the plain name is gone. A blank title counts as none and so
  // collides with the first row, and " Demo\n" is trimmed to the third Demo.
  const Case cases[] = {
      {std::nullopt, "Tarnwick MCP Screenshot editable.png"},
      {"   ", "Tarnwick MCP Screenshot editable-2.png"},
      {"Demo", "Demo editable.png"},
      {"Demo", "Demo editable-2.png"},
      {" Demo\n", "Demo editable-3.png"},
      {"///", "- editable.png"},
      {"Clash", "Clash editable-2.png"},  // "Clash editable.tarnwickproj" belongs to a video
  };
  const auto shots = folder / "Library/Application Support/Tarnwick/Screenshots";
  // Only the sidecar exists here, with no image beside it. That alone must make the name count as
  // taken, or saving "Clash" would overwrite another project's document.
  fixtures::writeFile(shots / "Clash editable.tarnwickproj", "{}");
  for (const auto& c : cases) {
    const auto result = save(c.title);
    EXPECT_EQ(fs::path(result.libraryMediaPath), shots / c.name);
    EXPECT_EQ(fs::path(result.projectPath), projectSidecarPath(shots / c.name));
    EXPECT_TRUE(fs::exists(result.projectPath));
    EXPECT_EQ(result.openEditorURL, makeOpenEditorURL(result.libraryMediaPath));
    EXPECT_FALSE(result.openEditorResult);
    EXPECT_FALSE(result.annotationSpaceNote);
    EXPECT_FALSE(result.tapEventsPath);
  }
  EXPECT_EQ(fixtures::readFile(shots / "Clash editable.tarnwickproj"), "{}");
  const auto decoded = readImageFile(shots / "Demo editable.png");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width(), 4);
  // Temporary files are recognised by their leading dot, so a single hidden name means that a
  // write was not finished or not tidied up.
  for (const auto& name : namesIn(shots)) EXPECT_NE(name.front(), '.') << "a temporary file stayed: " << name;
  struct stat info {};
  ASSERT_EQ(::stat((shots / "Demo editable.png").c_str(), &info), 0);
  // No permission bit beyond 0644 may be set. A stricter umask is accepted: 0600 leaves 0, while
  // 0755 would leave 0111 and fail.
  EXPECT_EQ(info.st_mode & 0777 & ~0644, 0u);
}

TEST_F(Library, TwoCallsAtOnceGetTwoProjects) {
  EditableLibraryProjectResult a, b;
  std::thread first([&] { a = save("Race"); });
  std::thread second([&] { b = save("Race"); });
  first.join();
  second.join();
  // The results are read only after both joins, as the threads write to them. Either thread may
  // win the plain name, so the names are sorted before the comparison.
  Strings names = {fs::path(a.libraryMediaPath).filename().string(), fs::path(b.libraryMediaPath).filename().string()};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Strings{"Race editable-2.png", "Race editable.png"}));
  EXPECT_NE(a.projectPath, b.projectPath);
  EXPECT_TRUE(fs::exists(a.projectPath));
  EXPECT_TRUE(fs::exists(b.projectPath));
}

TEST_F(Library, MediaSourceWords) {
  struct Case {
    std::string text, word;
  };
  // Case is ignored and part of the text is enough for a match. "Clipboard recording" contains two
  // known words and gives "clipboard", so that word takes precedence over "recording".
  const Case cases[] = {
      {"screenshot", "screenshot"}, {"MCP_Recording", "recording"}, {"mcp_recording", "recording"},
      {"file_importer", "import"},  {"drag_drop", "import"},        {"Clipboard recording", "clipboard"},
      {"video", "unknown"},         {"", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizedMediaSource(c.text), c.word) << c.text;
}

TEST_F(Library, ScreenshotsAreTaggedWhereTheFileSystemAllowsUserAttributes) {
  const auto result = save("Tagged");
  char value[64] = {};
  const ssize_t n = ::getxattr(result.libraryMediaPath.c_str(), std::string(kMediaSourceAttribute).c_str(), value,
                               sizeof value);
  if (n < 0) GTEST_SKIP() << "no user extended attributes on this file system";
  // getxattr returns a length and adds no terminator, so the string is built from n bytes.
  EXPECT_EQ(std::string(value, static_cast<size_t>(n)), "screenshot");
  // Only the media file carries the tag; reading it from the sidecar has to fail.
  EXPECT_EQ(::getxattr(result.projectPath.c_str(), std::string(kMediaSourceAttribute).c_str(), value, sizeof value),
            -1);
}

// A plain file stands where the library folder should be, so the folders below it cannot be
// created. The call has to throw, and the file must keep its content.
TEST_F(Library, AFileInPlaceOfTheLibraryRootFailsBeforeAnythingIsWritten) {
  fixtures::writeFile(folder / "Library/Application Support/Tarnwick", "not a folder");
  EXPECT_THROW(save("Demo"), std::exception);
  EXPECT_EQ(fixtures::readFile(folder / "Library/Application Support/Tarnwick"), "not a folder");
}

TEST_F(Library, MembershipResolvesLinks) {
  const auto root = folder / "Library/Application Support/Tarnwick";
  fs::create_directories(root / "Screenshots");
  fixtures::writeFile(root / "Screenshots/a.png", "x");
  fixtures::writeFile(folder / "outside/b.png", "x");
  fs::create_directories(folder / "Library/Application Support/TarnwickX");
  // One link lies outside the library and leads in, the other lies inside and leads out. The
  // answer follows the target, not the spelling of the path.
  fs::create_directory_symlink(root / "Screenshots", folder / "link-in");
  fs::create_directory_symlink(folder / "outside", root / "link-out");
  struct Case {
    fs::path path;
    bool inside;
  };
  // TarnwickX shares the root's spelling as a prefix, so the comparison has to stop at whole path
  // components. Some of these paths do not exist, and they still get an answer instead of an
  // error.
  const Case cases[] = {
      {root, true},
      {root.string() + "/", true},
      {root / "Screenshots/a.png", true},
      {root / "Screenshots/../Screenshots/a.png", true},
      {folder / "link-in/a.png", true},
      {root / "link-out/b.png", false},
      {folder / "Library/Application Support/TarnwickX", false},
      {folder / "Library/Application Support/TarnwickX/a.png", false},
      {root / "../Tarnwick-other", false},
      {folder / "outside/b.png", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isInsideLibraryRoot(c.path), c.inside) << c.path;
}

TEST_F(Library, VideosAreUsedInPlaceOrCopiedUnderAFreeName) {
  const auto recordings = libraryRecordingsPath();
  createDirectoryWithIntermediates(recordings);
  fixtures::writeFile(folder / "raw/Clip.mov", "movie");
  fixtures::writeFile(folder / "raw/NoExtension", "movie");
  // Fresh.mp4 has no sidecar and can be used where it is, whereas Owned.mp4 already belongs to a
  // project. "Clip editable" is taken both as a video and as a sidecar.
  fixtures::writeFile(recordings / "Fresh.mp4", "in place");
  fixtures::writeFile(recordings / "Owned.mp4", "owned");
  fixtures::writeFile(recordings / "Owned.tarnwickproj", "{}");
  fixtures::writeFile(recordings / "Clip editable.mp4", "other");
  fixtures::writeFile(recordings / "Clip editable.tarnwickproj", "{}");

  // The folder "sub" does not exist; the path is normalised before it is judged and returned.
  EXPECT_EQ(copyVideoToLibrary(recordings / "sub/../Fresh.mp4", std::nullopt), recordings / "Fresh.mp4");
  // The sidecar "Clip editable.tarnwickproj" is taken, so the .mov must not share it.
  EXPECT_EQ(copyVideoToLibrary(folder / "raw/Clip.mov", std::nullopt), recordings / "Clip editable-2.mov");
  // A blank title falls back to the source's own name, and a source without an extension gets
  // .mp4.
  EXPECT_EQ(copyVideoToLibrary(folder / "raw/NoExtension", "  "), recordings / "NoExtension editable.mp4");
  // The video is already in the library, but its sidecar belongs to another project, so it is
  // copied under the new title instead of being shared.
  EXPECT_EQ(copyVideoToLibrary(recordings / "Owned.mp4", "Launch Day"), recordings / "Launch Day editable.mp4");
  EXPECT_EQ(fixtures::readFile(recordings / "Clip editable-2.mov"), "movie");
  EXPECT_EQ(fixtures::readFile(recordings / "Clip editable.mp4"), "other");
  EXPECT_THROW(copyVideoToLibrary(folder / "raw/missing.mov", std::nullopt), std::exception);
  // The check also covers the failed copy above, which must not leave a temporary file behind.
  for (const auto& name : namesIn(recordings)) EXPECT_NE(name.front(), '.') << name;
}

TEST_F(Library, TapsFiles) {
  const auto recordings = libraryRecordingsPath();
  createDirectoryWithIntermediates(recordings);
  const auto media = recordings / "Clip editable.mp4";
  fixtures::writeFile(media, "movie");
  // The taps file takes the media's name with the extension replaced by .taps.json, and is looked
  // for beside a source video in the same way.
  const auto destination = recordings / "Clip editable.taps.json";

  // No events and no taps beside the source: nothing.
  EXPECT_FALSE(writeTapEventsFile({}, folder / "raw/Clip.mov", media));
  EXPECT_FALSE(fs::exists(destination));

  // Events: written as a pretty JSON array.
  const TapEvent tap = TapEvent::fromJSON(json::Json::parse(
      R"({"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "timestamp": 1.5, "position": {"x": 0.25, "y": 0.75}})"));
  EXPECT_EQ(writeTapEventsFile({tap}, folder / "raw/Clip.mov", media), destination);
  // Both sides are compared as parsed JSON, so a change of layout alone would not fail here.
  EXPECT_EQ(json::Json::parse(fixtures::readFile(destination)), toJSON(std::vector<TapEvent>{tap}));

  // No events but a taps file beside the source: copied over the old one.
  fixtures::writeFile(folder / "raw/Clip.taps.json", "[]");
  EXPECT_EQ(writeTapEventsFile({}, folder / "raw/Clip.mov", media), destination);
  EXPECT_EQ(fixtures::readFile(destination), "[]");

  // A video used in place: source and destination are one file, which stays.
  EXPECT_EQ(writeTapEventsFile({}, media, media), destination);
  // Copying a file over itself could empty or remove it, so the content is read again after the
  // call.
  EXPECT_EQ(fixtures::readFile(destination), "[]");
  for (const auto& name : namesIn(recordings)) EXPECT_NE(name.front(), '.') << name;
}

}  // namespace
}  // namespace tarnwick
