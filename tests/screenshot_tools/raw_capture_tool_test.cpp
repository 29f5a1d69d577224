// capture_screenshot through the real executable, with the stand-in xcrun as the simulator.
#include "screenshot_tools/screenshot_tool_calls.h"

#include <regex>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using json::Json;

using RawCaptureTool = ScreenshotToolCalls;

// With one simulator booted, neither a udid nor a path is needed. The tool picks the device,
// builds the file name from the device name and the time, and saves in the default folder.
TEST_F(RawCaptureTool, CapturesTheOnlyBootedSimulator) {
  const Json envelope = call("capture_screenshot", Json::object());
  ASSERT_TRUE(envelope["ok"].get<bool>()) << envelope.dump(2);
  const Json& data = envelope["data"];
  const fs::path path = data["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), out);
  EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("iPhone 17 Pro raw " + kTimestamp + "\\.png")))
      << path;
  EXPECT_EQ(data["width"], 1179);
  EXPECT_EQ(data["height"], 2556);
  EXPECT_EQ(data["simulator"], "iPhone 17 Pro");
  EXPECT_EQ(data["udid"], kUDID1);
  EXPECT_TRUE(data["createdAt"].get<std::string>().ends_with("Z"));
  EXPECT_EQ(envelope["artifacts"],
            (Json::array({{{"kind", "raw_screenshot"}, {"path", path.string()}, {"mimeType", "image/png"}}})));
  // With nothing to warn about, the key is still present and holds an empty array, so clients can
  // loop over it without a test.
  EXPECT_EQ(envelope["warnings"], Json::array());
  // The size is read back from the saved file, so the width and height in the reply are compared
  // with the real image.
  EXPECT_EQ(imageFilePixelSize(path), (PixelSize{1179, 2556}));
  // Simctl is given the final path directly, along with the chosen device's id.
  EXPECT_EQ(simctlCommands(),
            (std::vector<std::vector<std::string>>{{"simctl", "io", kUDID1, "screenshot", "--type=png", path.string()}}));
}

TEST_F(RawCaptureTool, OutputPaths) {
  struct Case {
    Json arguments;
    fs::path expected;  // empty: an automatic name inside `folder`
    fs::path folder;
  };
  // An output_path wins over output_dir. Captures are PNG, so ".jpg" is replaced and a missing
  // extension is added, while ".PNG" is kept as typed. A trailing slash marks the path as a
  // folder, which then gets an automatic name. A udid of spaces counts as none.
  const Case cases[] = {
      {{{"output_path", (scratch / "shots/a.jpg").string()}, {"output_dir", (scratch / "dir").string()}},
       scratch / "shots/a.png", {}},
      {{{"output_path", (scratch / "shots/b").string()}}, scratch / "shots/b.png", {}},
      {{{"output_path", (scratch / "shots/c.PNG").string()}}, scratch / "shots/c.PNG", {}},
      {{{"output_path", (scratch / "new").string() + "/"}}, {}, scratch / "new"},
      {{{"output_dir", (scratch / "dir").string()}, {"udid", "   "}}, {}, scratch / "dir"},
  };
  for (const auto& c : cases) {
    const Json envelope = call("capture_screenshot", c.arguments);
    ASSERT_TRUE(envelope["ok"].get<bool>()) << envelope.dump(2);
    const fs::path path = envelope["data"]["path"].get<std::string>();
    // An automatic name contains the time and cannot be known in advance, so only its folder and
    // its beginning are checked.
    if (c.expected.empty()) {
      EXPECT_EQ(path.parent_path(), c.folder);
      EXPECT_TRUE(path.filename().string().starts_with("iPhone 17 Pro raw ")) << path;
    } else {
      EXPECT_EQ(path, c.expected);
    }
    EXPECT_TRUE(fs::exists(path)) << path;
  }
}

TEST_F(RawCaptureTool, TwoBootedSimulatorsNeedAUDID) {
  // Two booted devices leave no single choice, so the tool returns an error instead of picking
  // one. The second call shows that a udid settles it.
  xcrun.setDevices({{kUDID1, "iPhone 17 Pro", "Booted", kRuntime18}, {kUDID2, "iPhone Air", "Booted", kRuntime18}});
  const Json failed = call("capture_screenshot", Json::object());
  EXPECT_TRUE(isError);
  EXPECT_EQ(failed["error"]["code"], "multiple_booted_simulators");
  const Json chosen = call("capture_screenshot", {{"udid", kUDID2}});
  ASSERT_TRUE(chosen["ok"].get<bool>()) << chosen.dump(2);
  EXPECT_EQ(chosen["data"]["simulator"], "iPhone Air");
}

}  // namespace
}  // namespace tarnwick::testing
