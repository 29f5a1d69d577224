/*
 * Checks which folder receives exports and how the server finds its resource bundle. The lookup
 * functions are first called in process, with folder layouts built in scratch folders, and the
 * executable is then started as a child process in several layouts. A child that finds its
 * resources must complete the handshake and exit with 0 once its input closes; one that finds none
 * must stop before it writes any output. The child tests use an empty working folder, so only the
 * executable's own location can lead it to its resources.
 */
#include "tarnwick_mcp/server/resource_bundle.h"

#include "helpers/mcp_process.h"
#include "helpers/scratch_folder.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace fs = std::filesystem;
using namespace tarnwick;
using tarnwick::fixtures::ScratchFolder;

// POSIX leaves this declaration to the program. Handing it to posix_spawnp lets the child inherit
// PATH and the other variables.
extern char** environ;

namespace {

// A copy of the real executable in a folder of its own, with nothing beside it.
fs::path copyExecutable(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path copy = folder / "tarnwick-mcp";
  // copy_file carries the permission bits along with the contents, so the copy can be started like
  // the built executable.
  fs::copy_file(TARNWICK_MCP_EXECUTABLE, copy, fs::copy_options::overwrite_existing);
  return copy;
}

// Runs a command to completion (two minutes at most); returns its exit status.
int runCommand(std::vector<std::string> arguments) {
  // The pointers borrow the strings of the by-value parameter, which lives until the function
  // returns. The closing null pointer marks the end of the argument list.
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH, so a bare name such as "cmake" works. It returns an error number
  // on failure, which becomes -1 here.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child is still running, which leaves room to check
  // the deadline between polls.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // The second, blocking wait collects the killed child, so no zombie process is left behind.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A child ended by a signal has no exit status. It gives -1, which no normal exit can produce.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts the server, shakes hands and closes its input; the server must exit cleanly.
void expectServes(const fs::path& executable, const fs::path& workingFolder) {
  tarnwick::testing::McpProcess server({}, {}, executable.string(), workingFolder.string());
  const auto result = server.initialize();
  EXPECT_EQ(result["serverInfo"]["name"], "tarnwick");
  // End of input is what tells the server to finish, so it has to come before the wait.
  server.closeInput();
  EXPECT_EQ(server.waitForExit(std::chrono::seconds(20)), 0) << server.standardError();
  EXPECT_EQ(server.standardError().find(std::string(kMissingBundleMessage)), std::string::npos);
}

}  // namespace

TEST(OutputDirectory, FollowsTheVariableRules) {
  const fs::path home = "/home/ada", current = "/work/here";
  struct Case {
    std::optional<std::string> value;
    fs::path expected;
  };
  const fs::path fallback = home / "Desktop" / "Tarnwick MCP Exports";
  // Unset, empty and blank values all give the fallback. Trimming also removes U+00A0 and U+2028,
  // but spaces inside a path stay. A tilde stands for home only alone or before a slash. Paths
  // compare component by component, so the "./media" row also requires that the dot is kept.
  const Case cases[] = {
      {std::nullopt, fallback},
      {"", fallback},
      {"  ", fallback},
      {" \t\n\r\u00A0\u2028", fallback},
      {"/srv/media", "/srv/media"},
      {"/srv/media\n", "/srv/media"},
      {"  /srv/with space  ", "/srv/with space"},
      {"~", home},
      {"~/Exports/Shots", home / "Exports/Shots"},
      {"~no-such-user-tarnwick/x", current / "~no-such-user-tarnwick/x"},
      {"relative/dir", current / "relative/dir"},
      {"./media", current / "./media"},
      {"dir\u00A0", current / "dir"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outputDirectoryFor(c.value, home, current), c.expected) << (c.value ? *c.value : "<unset>");
}

TEST(OutputDirectory, ReadsTheEnvironmentOnEveryCall) {
  // Each test runs in a process of its own, so changing the environment here touches no other test.
  setenv("HOME", "/home/grace", 1);
  setenv("TARNWICK_MCP_OUTPUT_DIR", "  ", 1);
  EXPECT_EQ(defaultOutputDirectory(), fs::path("/home/grace/Desktop/Tarnwick MCP Exports"));
  // The value changes within one process, so a result cached from the first call would fail here.
  // The trailing newline must go and the tilde must follow the HOME set above.
  setenv("TARNWICK_MCP_OUTPUT_DIR", "~/Shots\n", 1);
  EXPECT_EQ(defaultOutputDirectory(), fs::path("/home/grace/Shots"));
  unsetenv("TARNWICK_MCP_OUTPUT_DIR");
  EXPECT_EQ(defaultOutputDirectory(), fs::path("/home/grace/Desktop/Tarnwick MCP Exports"));
  EXPECT_FALSE(fs::exists("/home/grace/Desktop"));  // never created
}

TEST(ResourceBundle, CandidatesGoFromTheInstalledFolderToTheExecutablesFolder) {
  ScratchFolder root;
  const fs::path bin = root / "prefix/bin", share = root / "prefix/share/tarnwick-mcp";
  fs::create_directories(bin);
  // The executable file is never created: its path and the folders that exist are enough to work
  // out the candidates.
  const fs::path executable = bin / "tarnwick-mcp";

  // Nothing exists yet but the executable's folder.
  EXPECT_EQ(resourceBundleCandidateFolders(executable, executable), std::vector<fs::path>{bin});
  EXPECT_FALSE(findResourceBundle(resourceBundleCandidateFolders(executable, executable)));

  // A bundle only beside the executable is found through the last candidate.
  fs::create_directories(bin / kResourceBundleName);
  auto found = findResourceBundle(resourceBundleCandidateFolders(executable, executable));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->bundlePath, bin / kResourceBundleName);

  // The installed share folder comes first.
  fs::create_directories(share / kResourceBundleName);
  // The list is computed again because it depends on which folders exist at the time of the call.
  const auto candidates = resourceBundleCandidateFolders(executable, executable);
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates.front(), share);
  found = findResourceBundle(candidates);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->bundlePath, share / kResourceBundleName);

  // A plain file of the bundle's name is no bundle.
  ScratchFolder other;
  fixtures::writeFile(other / kResourceBundleName, "not a folder");
  EXPECT_FALSE(findResourceBundle({other.path()}));
}

TEST(ResourceBundle, ResourcesAreLookedUpInsideTheBundle) {
  ScratchFolder root;
  fixtures::writeFile(root / "BuiltInPresets.json", "[]");
  const ResourceBundle bundle{root.path()};
  EXPECT_EQ(bundle.urlForResource("BuiltInPresets", "json"), root / "BuiltInPresets.json");
  EXPECT_FALSE(bundle.urlForResource("Missing", "json"));
}

TEST(ResourceBundle, TheBuildTreeBundleIsFound) {
  const ResourceBundle& bundle = moduleResourceBundle();
  EXPECT_EQ(bundle.bundlePath.filename(), kResourceBundleName);
  EXPECT_TRUE(fs::is_directory(bundle.resourcePath() / "Assets"));
  // Equal addresses show that repeated calls share one bundle object.
  EXPECT_EQ(&bundle, &moduleResourceBundle());
}

TEST(ResourceBundle, AMissingBundleStopsTheServerWithTheFatalMessage) {
  ScratchFolder root;
  const fs::path executable = copyExecutable(root / "lonely");
  fs::create_directories(root / "empty");
  tarnwick::testing::McpProcess server({}, {}, executable.string(), (root / "empty").string());
  const auto status = server.waitForExit(std::chrono::seconds(20));
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  // The wording is spelled out instead of using the constant, so a change to the constant fails
  // here too.
  EXPECT_NE(server.standardError().find("unable to find bundle named TarnwickKit_tarnwick-mcp"), std::string::npos)
      << server.standardError();
  EXPECT_TRUE(server.rawOutput().empty());  // stopped before the transport started
}

TEST(ResourceBundle, ABundleBesideTheExecutableLetsItServe) {
  ScratchFolder root;
  const fs::path executable = copyExecutable(root / "bin");
  // An empty Assets folder inside the bundle is enough for the handshake.
  fs::create_directories(root / "bin" / kResourceBundleName / "Assets");
  fs::create_directories(root / "empty");
  expectServes(executable, root / "empty");
}

TEST(ResourceBundle, AnEnclosingAppLetsItServeWithoutItsOwnBundle) {
  ScratchFolder root;
  const fs::path app = root / "Tarnwick.app";
  const fs::path executable = copyExecutable(app / "Contents/MacOS");
  // This creates Assets.car as an empty folder, so only its presence can count.
  fs::create_directories(app / "Contents/Resources/Assets.car");
  fixtures::writeFile(app / "Contents/Resources/BuiltInPresets.json", "[]");
  fs::create_directories(root / "empty");
  expectServes(executable, root / "empty");
}

TEST(ResourceBundle, InstallPutsTheExecutableWhereItFindsItsBundle) {
  ScratchFolder prefix;
  const fs::path buildFolder = fs::path(TARNWICK_BUNDLE_DIR).parent_path();
  // The prefix redirects the installation into the scratch folder.
  ASSERT_EQ(runCommand({"cmake", "--install", buildFolder.string(), "--prefix", prefix.path().string()}), 0);
  const fs::path executable = prefix / "bin/tarnwick-mcp";
  ASSERT_TRUE(fs::exists(executable));
  EXPECT_TRUE(fs::exists(prefix / "share/tarnwick-mcp" / kResourceBundleName / "Assets/iphone_17_pro_silver.png"));
  EXPECT_TRUE(fs::exists(prefix / "share/tarnwick-mcp" / kResourceBundleName / "BuiltInPresets.json"));
  ScratchFolder empty;
  expectServes(executable, empty.path());
}
