// Through the executable, with a scratch home folder and the stand-in opener: styled screenshots added to the
// library and opened in the editor, a library that cannot be written, and open_tarnwick_editor with each error,
// through the app, after a failing app launch, without any app, and with an opener that hangs. Under the running-app
// lock: some of these expect that no desktop app is running.
#include "desktop_fixtures.h"
#include "helpers/mcp_process.h"
#include "platform/image/image_io.h"
#include "platform/util/shell_quote.h"
#include "tarnwick_mcp/desktop_app/external_opener.h"
#include "tools/sample_screen/app_screen.h"

#include <gtest/gtest.h>

#include <sys/xattr.h>

namespace tarnwick {
namespace {

using namespace testing;
using json::Json;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Keeps order and duplicates, so a comparison with this list also checks the order of the
// artifacts.
Strings kinds(const Json& envelope) {
  Strings out;
  for (const auto& artifact : envelope["artifacts"]) out.push_back(artifact["kind"].get<std::string>());
  return out;
}

class EditorAppProcessesEndToEnd : public ::testing::Test {
 protected:
  // Declared first because the paths below are built from it, and members are initialized in
  // declaration order.
  fixtures::ScratchFolder folder{"tarnwick-desktop-e2e-"};
  fs::path home = folder / "home";
  fs::path log = folder / "opener.log";
  fs::path root = home / "Library/Application Support/Tarnwick";
  std::vector<std::string> environment;

  // Creates the home folder but not the library root, so a test can put a file, or nothing at all,
  // in its place. No app path is set here; tests that want an app append it.
  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(folder / "tmp");
    environment = {"HOME=" + home.string(), "TMPDIR=" + (folder / "tmp").string(),
                   "TARNWICK_MCP_OUTPUT_DIR=" + (folder / "out").string(), "TARNWICK_OPEN_TOOL=" + kStandInOpener,
                   "STAND_IN_OPENER_LOG=" + log.string()};
  }

  // Starts a new server for each call, so entries added to environment between two calls take
  // effect. The 90 s limit lies well above the 15 s after which a hanging opener is given up.
  Json call(const std::string& tool, const Json& arguments) {
    McpProcess server(environment);
    server.initialize();
    return McpProcess::envelopeOf(server.callTool(2, tool, arguments, std::chrono::seconds(90)));
  }

  fs::path writeSource() {
    const auto path = folder / "screen.png";
    // The size matters: the first test expects the library copy to have the same 402 by 874
    // pixels.
    writePNG(sample_screen::drawAppScreen(402, 874), path);
    return path;
  }

  // The content is not a real image. That is enough here, because the editor tool is expected to
  // open the file's link without decoding it.
  fs::path libraryFile(const std::string& name) {
    const auto path = root / "Screenshots" / name;
    fixtures::writeFile(path, "png");
    return path;
  }
};

TEST_F(EditorAppProcessesEndToEnd, AStyledScreenshotBecomesAnEditableProjectAndOpensThroughTheApp) {
  const auto bundle = makeStandInApp(folder / "Apps");
  environment.push_back("TARNWICK_APP_PATH=" + bundle.string());
  const Json envelope = call("render_styled_screenshot",
                             {{"source_path", writeSource().string()},
                              {"output_path", (folder / "out/styled.png").string()},
                              {"feature", "Launch Day"},
                              {"add_to_library", true},
                              {"open_in_editor", true},
                              {"annotations", Json::array({{{"type", "arrow"}, {"from", {0.1, 0.9}}, {"to", {0.5, 0.5}}}})}});
  ASSERT_TRUE(envelope["ok"].get<bool>()) << envelope.dump(2);
  // The styled image comes first, then the two library files: the unstyled copy and its project.
  EXPECT_EQ(kinds(envelope), (Strings{"styled_screenshot", "editable_screenshot", "tarnwick_project"}));
  const Json project = envelope["data"]["libraryProject"];
  const auto media = root / "Screenshots/Launch Day editable.png";
  EXPECT_EQ(project["libraryMediaPath"], media.string());
  EXPECT_EQ(project["projectPath"], (root / "Screenshots/Launch Day editable.tarnwickproj").string());
  const std::string url = makeOpenEditorURL(media.string());
  // The expected URL comes from the program's own function, so this checks its escaping
  // separately: each space in the path has to be %20.
  EXPECT_TRUE(url.ends_with("/Application%20Support/Tarnwick/Screenshots/Launch%20Day%20editable.png")) << url;
  EXPECT_EQ(project["openEditorURL"], url);
  // This is the plain open, without the app. openEditorResult below records the command that
  // really ran, which names the bundle with -a.
  EXPECT_EQ(project["openEditorCommand"], kStandInOpener + " '" + url + "'");
  EXPECT_EQ(project["openEditorResult"],
            (Json{{"requested", true}, {"succeeded", true}, {"exitCode", 0},
                  {"command", kStandInOpener + " -a '" + bundle.string() + "' '" + url + "'"}}));
  EXPECT_TRUE(project.contains("annotationSpaceNote"));
  // Other warnings are allowed; only those that report a failed step would start this way.
  for (const auto& warning : envelope["warnings"])
    EXPECT_FALSE(warning.get<std::string>().starts_with("Could not")) << warning;

  // The library keeps the unstyled screenshot; the editor applies the style from the sidecar.
  const auto kept = readImageFile(media);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->width(), 402);
  EXPECT_EQ(kept->height(), 874);
  const Json sidecar = Json::parse(fixtures::readFile(project["projectPath"].get<std::string>()));
  EXPECT_EQ(sidecar["mediaKind"], "screenshot");
  EXPECT_EQ(sidecar["currentState"]["type"], "screenshot");
  EXPECT_EQ(sidecar["currentState"]["screenshot"]["customName"], "Launch Day");
  // The one arrow from the call has to appear twice in the sidecar, in the editor's state and in
  // the separate record of annotations.
  EXPECT_EQ(sidecar["currentState"]["screenshot"]["arrowAnnotations"].size(), 1u);
  EXPECT_EQ(sidecar["mcpAnnotations"]["arrows"].size(), 1u);
  char value[32] = {};
  // A negative result, as on a file system without user attributes, skips the check. The value has
  // no terminating zero to rely on, so the string is built from the returned length.
  const ssize_t n = ::getxattr(media.c_str(), "user.com.mossglade.Tarnwick.mediaSource", value, sizeof value);
  if (n >= 0) {
    EXPECT_EQ(std::string(value, static_cast<size_t>(n)), "screenshot");
  }

  const auto calls = openerCalls(log);
  // One call only: after a successful launch through the app there must be no second, plain open.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(argumentsOf(calls[0]), (Strings{"-a", bundle.string(), url}));
}

TEST_F(EditorAppProcessesEndToEnd, ALibraryThatCannotBeWrittenIsAWarning) {
  // A plain file at this path stops any folder from being created below it. Unlike removed
  // permissions, this also works when the tests run as root.
  fixtures::writeFile(root, "a file where the library folder belongs");
  const auto output = folder / "out/styled.png";
  // add_to_library is left out on purpose of the case: open_in_editor alone is enough to make the
  // tool attempt a library project.
  const Json envelope = call("render_styled_screenshot", {{"source_path", writeSource().string()},
                                                          {"output_path", output.string()},
                                                          {"open_in_editor", true}});
  ASSERT_TRUE(envelope["ok"].get<bool>()) << envelope.dump(2);
  EXPECT_EQ(kinds(envelope), Strings{"styled_screenshot"});
  EXPECT_FALSE(envelope["data"].contains("libraryProject"));
  // Has to be an ASSERT, since calling back() on an empty array is undefined.
  ASSERT_FALSE(envelope["warnings"].empty());
  EXPECT_TRUE(envelope["warnings"].back().get<std::string>().starts_with(
      "Could not register an editable Tarnwick Library project: "))
      << envelope["warnings"].dump(2);
  EXPECT_TRUE(fs::exists(output));
  // Without a library project there is no link to open, so the opener must not run at all.
  EXPECT_TRUE(openerCalls(log).empty());
}

TEST_F(EditorAppProcessesEndToEnd, OpenEditorRefusesWhatItCannotOpen) {
  const auto outside = folder / "elsewhere/clip.mp4";
  // The file really exists, so its location is the only reason left to refuse it.
  fixtures::writeFile(outside, "movie");
  struct Case {
    Json arguments;
    std::string code, message;
  };
  // An absent, a blank and a non-string path all give the same error. The missing file also lies
  // outside the library yet reports media_not_found, which shows that existence is checked before
  // location.
  const Case cases[] = {
      {Json::object(), "missing_media_path", "open_tarnwick_editor requires media_path."},
      {{{"media_path", "  \n"}}, "missing_media_path", "open_tarnwick_editor requires media_path."},
      {{{"media_path", 7}}, "missing_media_path", "open_tarnwick_editor requires media_path."},
      {{{"media_path", (folder / "elsewhere/missing.mp4").string()}}, "media_not_found",
       "No media file exists at " + (folder / "elsewhere/missing.mp4").string() + "."},
      {{{"media_path", outside.string()}}, "media_outside_tarnwick_library",
       "open_tarnwick_editor can only open media inside " + root.string() + "."},
  };
  for (const auto& c : cases) {
    const Json envelope = call("open_tarnwick_editor", c.arguments);
    EXPECT_FALSE(envelope["ok"].get<bool>());
    EXPECT_EQ(envelope["error"]["code"], c.code) << c.arguments.dump();
    EXPECT_EQ(envelope["error"]["message"], c.message);
    EXPECT_EQ(envelope["error"]["retryable"], false);
    EXPECT_EQ(envelope["error"]["suggestions"].size(), 1u);
  }
  // Checked once after the loop, because the log would hold a call from any of the cases.
  EXPECT_TRUE(openerCalls(log).empty());
}

TEST_F(EditorAppProcessesEndToEnd, OpenEditorGoesThroughTheAppAndFallsBackToAPlainOpen) {
  const auto bundle = makeStandInApp(folder / "Apps");
  environment.push_back("TARNWICK_APP_PATH=" + bundle.string());
  // Each odd character tests something: an unescaped # would start a URL fragment, & and the space
  // mean something to a shell, and the apostrophe would end a single-quoted string.
  const auto media = libraryFile("Bob's #1 & more.png");
  const std::string url = makeOpenEditorURL(media.string());
  // The apostrophe stays as it is in the URL, while the space, # and & become %20, %23 and %26.
  EXPECT_TRUE(url.ends_with("/Screenshots/Bob's%20%231%20%26%20more.png")) << url;
  const std::string plain = kStandInOpener + " " + shellQuoted(url);

  // No shell sees this argument, so the server has to expand the tilde itself, using the HOME from
  // the fixture. The reply must give the full path.
  Json envelope = call("open_tarnwick_editor", {{"media_path", "~/Library/Application Support/Tarnwick/Screenshots/"
                                                               "Bob's #1 & more.png"}});
  ASSERT_TRUE(envelope["ok"].get<bool>()) << envelope.dump(2);
  EXPECT_EQ(envelope["data"]["mediaPath"], media.string());
  EXPECT_EQ(envelope["data"]["openEditorURL"], url);
  EXPECT_EQ(envelope["data"]["openEditorCommand"], plain);
  EXPECT_TRUE(envelope["data"]["openResult"]["command"].get<std::string>().starts_with(kStandInOpener + " -a '"));
  EXPECT_EQ(envelope["artifacts"],
            (Json::array({{{"kind", "editable_media"}, {"path", media.string()}, {"mimeType", "application/octet-stream"}}})));
  EXPECT_TRUE(envelope["warnings"].empty());

  // Makes only the opens with -a fail, so the plain open that follows can still succeed.
  environment.push_back("STAND_IN_OPENER_APP_EXIT=1");
  envelope = call("open_tarnwick_editor", {{"media_path", media.string()}});
  ASSERT_TRUE(envelope["ok"].get<bool>());
  // The result describes the attempt that worked, and the failed launch before it leaves no
  // warning.
  EXPECT_EQ(envelope["data"]["openResult"]["command"], plain);
  EXPECT_EQ(envelope["data"]["openResult"]["succeeded"], true);
  EXPECT_TRUE(envelope["warnings"].empty());
  const auto calls = openerCalls(log);
  // One call from the first request and two from the second: the failed one through the app, then
  // the plain one with just the URL.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(argumentsOf(calls[1]), (Strings{"-a", bundle.string(), url}));
  EXPECT_EQ(argumentsOf(calls[2]), Strings{url});
}

TEST_F(EditorAppProcessesEndToEnd, WithoutAnAppTheLinkIsOpenedPlainlyAndAFailureIsAWarning) {
  // Writing this file also creates the library root, which the call below passes as its media
  // path. The root itself counts as inside the library.
  const auto media = libraryFile("Demo editable.png");
  // The line break at the end must not reach the warning, which closes with a full stop of its
  // own.
  environment.push_back("STAND_IN_OPENER_STDERR=no handler for tarnwick URLs\n");
  environment.push_back("STAND_IN_OPENER_EXIT=4");
  const Json envelope = call("open_tarnwick_editor", {{"media_path", root.string()}});
  ASSERT_TRUE(envelope["ok"].get<bool>()) << envelope.dump(2);
  // With no app to name, the command offered and the command that ran are the same plain open.
  EXPECT_EQ(envelope["data"]["openEditorCommand"], envelope["data"]["openResult"]["command"]);
  EXPECT_EQ(envelope["data"]["openResult"]["exitCode"], 4);
  EXPECT_EQ(envelope["warnings"],
            Json::array({"Could not open the Tarnwick editor deep link: no handler for tarnwick URLs."}));
  // A failed plain open is the last resort and is not tried again.
  EXPECT_EQ(openerCalls(log).size(), 1u);
}

TEST_F(EditorAppProcessesEndToEnd, AHangingOpenerEndsAtItsDeadline) {
  const auto media = libraryFile("Demo editable.png");
  environment.push_back("STAND_IN_OPENER_HANG=1");
  const Json envelope = call("open_tarnwick_editor", {{"media_path", media.string()}});
  ASSERT_TRUE(envelope["ok"].get<bool>()) << envelope.dump(2);
  // The whole object is compared, so it also shows that there is no exitCode: an opener stopped at
  // its deadline has a message instead.
  EXPECT_EQ(envelope["data"]["openResult"],
            (Json{{"requested", true}, {"succeeded", false}, {"command", envelope["data"]["openEditorCommand"]},
                  {"message", "the opener did not finish within 15 s"}}));
  EXPECT_EQ(envelope["warnings"],
            Json::array({"Could not open the Tarnwick editor deep link: the opener did not finish within 15 s."}));
}

}  // namespace
}  // namespace tarnwick
