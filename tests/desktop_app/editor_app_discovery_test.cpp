// Finding the desktop app: the bundle test, TARNWICK_APP_PATH, and running processes read from /proc. Suites named
// EditorAppProcesses* share one ctest RESOURCE_LOCK: they start a stand-in app or expect none to be running.
#include "tarnwick_mcp/desktop_app/editor_app_location.h"

#include "desktop_fixtures.h"
#include "platform/subprocess/child_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tarnwick {
namespace {

using namespace testing;
namespace fs = std::filesystem;

TEST(EditorAppBundle, NeedsTheNameAndTheExecutable) {
  fixtures::ScratchFolder folder;
  const auto bundle = makeStandInApp(folder / "Apps");
  fs::create_directories(folder / "Empty/Tarnwick.app");
  fs::create_directories(folder / "Other.app/Contents/MacOS");
  fixtures::writeFile(folder / "Other.app/Contents/MacOS/Tarnwick", "");
  ScopedEnv home("HOME", folder.path().string());
  struct Case {
    std::string path;
    bool accepted;
  };
  const Case cases[] = {
      {bundle.string(), true},
      {"~/Apps/Tarnwick.app", true},
      {bundle.string() + "/", false},
      {(folder / "Empty/Tarnwick.app").string(), false},
      {(folder / "Other.app").string(), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isEditorAppBundle(c.path), c.accepted) << c.path;
}

// A real program copied into a stand-in bundle, so that /proc/PID/exe names the bundle's executable.
class EditorAppProcesses : public ::testing::Test {
 protected:
  fixtures::ScratchFolder folder{"tarnwick-running-app-"};
  fs::path bundle = folder / "My Apps/Tarnwick.app";

  subprocess::ChildProcess startApp() {
    const auto executable = bundle / "Contents/MacOS/Tarnwick";
    fs::create_directories(executable.parent_path());
    fs::copy_file("/bin/sleep", executable);
    ::chmod(executable.c_str(), 0755);
    subprocess::SpawnOptions options;
    options.executable = executable.string();
    options.arguments = {"60"};
    options.standardOutput = subprocess::Output::discard;
    options.standardError = subprocess::Output::discard;
    return subprocess::ChildProcess(options);
  }

  // A program that only names a bundle path in its arguments.
  subprocess::ChildProcess startMention(const fs::path& mentioned) {
    subprocess::SpawnOptions options;
    options.executable = "/bin/sleep";
    options.arguments = {"60", (mentioned / "Contents/MacOS/Tarnwick").string()};
    options.standardOutput = subprocess::Output::discard;
    options.standardError = subprocess::Output::discard;
    return subprocess::ChildProcess(options);
  }
};

TEST_F(EditorAppProcesses, ARunningBundleUnderAFolderWithASpaceIsFound) {
  auto app = startApp();
  ScopedEnv unset("TARNWICK_APP_PATH", nullptr);
  EXPECT_EQ(findRunningEditorApp(), bundle.string());
  EXPECT_EQ(locateEditorApp(), bundle.string());
  {
    // A rejected TARNWICK_APP_PATH falls back to the running app.
    ScopedEnv rejected("TARNWICK_APP_PATH", (folder / "nowhere/Tarnwick.app/").string());
    EXPECT_EQ(locateEditorApp(), bundle.string());
  }
  {
    const auto named = makeStandInApp(folder / "Named");
    ScopedEnv accepted("TARNWICK_APP_PATH", " " + named.string() + " \n");
    EXPECT_EQ(locateEditorApp(), named.string());
  }
  app.terminate();
}

TEST_F(EditorAppProcesses, AProcessThatOnlyMentionsTheBundleIsNotTheApp) {
  const auto other = makeStandInApp(folder / "Mentioned");
  auto mention = startMention(other);
  ScopedEnv unset("TARNWICK_APP_PATH", nullptr);
  EXPECT_EQ(findRunningEditorApp(), std::nullopt);
  EXPECT_EQ(locateEditorApp(), std::nullopt);
  mention.terminate();
}

TEST_F(EditorAppProcesses, AnAppWhoseBundleWasRemovedIsNotTaken) {
  auto app = startApp();
  fs::remove_all(bundle);
  EXPECT_EQ(findRunningEditorApp(), std::nullopt);
  app.terminate();
}

}  // namespace
}  // namespace tarnwick
