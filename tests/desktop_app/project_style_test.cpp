// Project styles from preset configurations (defaults, clamps, the background rule, device choice) and zoom cues
// mapped onto the edited timeline.
#include "tarnwick_mcp/desktop_app/project_style.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Expected wherever no configured colour applies: with no configuration at all, and in wallpaper
// mode even though a custom flat colour is set.
const CodableColor kGrey = CodableColor::fromHex("D8D8D8");

TEST(ScreenshotProjectStyle, WithoutAConfigurationEveryFieldKeepsItsDefault) {
  const auto style = makeScreenshotProjectStyle(std::nullopt);
  EXPECT_FALSE(style.showBezel);
  EXPECT_FALSE(style.useClayBezel);
  EXPECT_EQ(style.bezelColorID, "black");
  EXPECT_EQ(style.bezelHue, 17);
  ASSERT_TRUE(style.background.flatColor());
  EXPECT_EQ(*style.background.flatColor(), kGrey);
  EXPECT_EQ(style.paddingPercent, 0.1);
  EXPECT_EQ(style.shadowRadius, 0);
  EXPECT_EQ(style.shadowOpacity, 0.25);
  EXPECT_EQ(style.alignment, ContentAlignment::center);
  EXPECT_EQ(style.zoomLevel, 1);
  EXPECT_EQ(style.focusX, 50);
  EXPECT_EQ(style.focusY, 50);
  EXPECT_EQ(style.customGradientAngle, 135);
  // The device is derived from the fields above: clay off and the ID black give the black iPhone
  // 17 Pro, even though showBezel is false.
  EXPECT_EQ(style.selectedDevice(), DeviceMockup::iPhone17Pro().withColor("black"));
}

TEST(ScreenshotProjectStyle, ZoomIsClampedAndSettingsReplaceDefaults) {
  struct Case {
    double zoom, expected;
  };
  // The range is 1 to 4: 0.5 rises to 1, 7 falls to 4 and 2.5 passes unchanged. The streamed input
  // names the failing case.
  for (const auto& c : {Case{0.5, 1}, Case{7, 4}, Case{2.5, 2.5}}) {
    PresetConfig config;
    config.zoomLevel = c.zoom;
    EXPECT_EQ(makeScreenshotProjectStyle(config).zoomLevel, c.expected) << c.zoom;
  }
  PresetConfig config;
  config.deviceShadowRadius = 30;
  config.contentAlignment = ContentAlignment::bottomTrailing;
  config.focusX = 20;
  config.cropTransparentExportsToDevice = true;
  const auto style = makeScreenshotProjectStyle(config);
  EXPECT_EQ(style.shadowRadius, 30);
  EXPECT_EQ(style.shadowOpacity, 0.25);
  EXPECT_EQ(style.alignment, ContentAlignment::bottomTrailing);
  EXPECT_EQ(style.focusX, 20);
  EXPECT_TRUE(style.cropTransparentExportsToDevice);
}

// An explicit selection wins over the mode. Without one the mode decides, and customFlatColor
// counts in colour mode but not in wallpaper mode.
TEST(ProjectStyleBackground, FollowsTheSelectionThenTheMode) {
  PresetConfig gradient;
  gradient.backgroundMode = BackgroundMode::gradient;
  const auto a = makeScreenshotProjectStyle(gradient), b = makeScreenshotProjectStyle(gradient);
  ASSERT_TRUE(a.background.customGradient() && b.background.customGradient());
  EXPECT_EQ(a.background.customGradient()->start, CodableColor::fromHex("667EEA"));
  EXPECT_EQ(a.background.customGradient()->end, CodableColor::fromHex("764BA2"));
  EXPECT_EQ(a.background.customGradient()->angle, 135);
  // Each call makes its own gradient id even for identical settings, so equality of ids cannot
  // stand for equality of gradients.
  EXPECT_NE(a.background.customGradient()->id, b.background.customGradient()->id);

  PresetConfig wallpaper;
  wallpaper.backgroundMode = BackgroundMode::wallpaper;
  wallpaper.customFlatColor = CodableColor::fromHex("FF0000");
  EXPECT_EQ(*makeScreenshotProjectStyle(wallpaper).background.flatColor(), kGrey);

  PresetConfig color = wallpaper;
  color.backgroundMode = BackgroundMode::color;
  EXPECT_EQ(*makeScreenshotProjectStyle(color).background.flatColor(), CodableColor::fromHex("FF0000"));

  PresetConfig none;
  none.backgroundMode = BackgroundMode::transparent;
  EXPECT_TRUE(makeScreenshotProjectStyle(none).background.isTransparent());

  // Still in transparent mode, yet the selected green must win. This goes through the video
  // builder, which shows that the selection is followed there too.
  PresetConfig selected = none;
  selected.backgroundSelection = BackgroundSelection::color(CodableColor::fromHex("00FF00"));
  EXPECT_EQ(*makeVideoProjectStyle(selected, DeviceMockup::iPhone17Pro()).background.flatColor(),
            CodableColor::fromHex("00FF00"));
}

TEST(ScreenshotProjectStyle, CustomHueAndClayDecideTheDevice) {
  PresetConfig hue;
  hue.useCustomBezelColor = true;
  hue.bezelColorID = "silver";
  // The custom colour outranks the named one: silver is set, yet the orange frame is chosen.
  EXPECT_EQ(makeScreenshotProjectStyle(hue).selectedDevice().frameImageName, "iphone_17_pro_orange");
  // Copying keeps the custom colour switched on, so this case shows clay winning over it.
  PresetConfig clay = hue;
  clay.useClayBezel = true;
  EXPECT_EQ(makeScreenshotProjectStyle(clay).selectedDevice(), DeviceMockup::iPhoneClayWhite());
}

TEST(VideoProjectStyle, DefaultsFollowTheDevice) {
  const auto style = makeVideoProjectStyle({}, DeviceMockup::iPhoneAir());
  EXPECT_TRUE(style.showBezel);
  // The default hue belongs to the device: 205 for iPhone Air here, 17 for iPhone 17 Pro at the
  // end of the test.
  EXPECT_EQ(style.bezelHue, 205);
  EXPECT_EQ(style.bezelColorID, "white");
  EXPECT_EQ(style.shadowRadius, 40);
  EXPECT_EQ(style.shadowOpacity, 0.5);
  EXPECT_EQ(style.shadowColor, (CodableColor{0, 0, 0, 1}));
  EXPECT_TRUE(style.showTapIndicators);
  EXPECT_EQ(makeVideoProjectStyle({}, DeviceMockup::iPhone17Pro()).bezelHue, 17);
}

TEST(VideoProjectStyle, DeviceChoice) {
  struct Case {
    const DeviceMockup& device;
    bool clay, customHue;
    std::optional<std::string> colorID;
    std::string frame;
    std::optional<std::string> resolvedID;
  };
  // Clay replaces the frame of iPhone 17 Pro but not that of iPhone Air. A custom hue picks sky
  // blue for Air and orange for 17 Pro, while 16e keeps its named colour. The unknown ID no-such
  // falls back to white, the default for Air.
  const Case cases[] = {
      {DeviceMockup::iPhone17Pro(), true, false, std::nullopt, DeviceMockup::iPhoneClayWhite().frameImageName, "white"},
      {DeviceMockup::iPhoneAir(), true, false, "black", "iphone_air_black", "black"},
      {DeviceMockup::iPhoneAir(), false, true, "black", "iphone_air_sky_blue", "black"},
      {DeviceMockup::iPhone17Pro(), false, true, "black", "iphone_17_pro_orange", "black"},
      {DeviceMockup::iPhone16e(), false, true, "black", "iphone_16e_black", "black"},
      {DeviceMockup::iPhoneAir(), false, false, "no-such", "iphone_air_white", "white"},
  };
  for (const auto& c : cases) {
    PresetConfig config;
    config.useClayBezel = c.clay;
    config.useCustomBezelColor = c.customHue;
    config.bezelColorID = c.colorID;
    const auto style = makeVideoProjectStyle(config, c.device);
    // The flag is kept as configured even where it has no effect on the frame, as in the Air row
    // with clay on.
    EXPECT_EQ(style.useClayBezel, c.clay);
    EXPECT_EQ(style.bezelColorID, c.resolvedID) << c.device.id;
    EXPECT_EQ(style.selectedDevice().frameImageName, c.frame) << c.device.id;
  }
}

TEST(VideoProjectZoomEffects, MapCuesOntoTheEditedTimeline) {
  // Kept: 0-4 s at speed 1 (output 0-4), cut 4-6, 6-14 s at speed 2 (output 4-8). Source 20 s, output 8 s.
  const std::vector<VideoStyler::EditSegmentSummary> segments = {{0, 4, 1, 0, 4}, {6, 14, 2, 4, 8}};
  // Scale and focus are the same in every cue, so the loop below can check that they are carried
  // over unchanged while the times are mapped.
  auto cue = [](double start, double end) { return VideoStyler::ZoomCue{start, end, 1.5, {0.25, 0.75}, 0.65}; };
  struct Case {
    VideoStyler::ZoomCue cue;
    std::optional<std::pair<double, double>> effect;
  };
  // In the last row 13 is 7 s into the speed-2 segment, so 4 + 7 / 2 = 7.5; the end, 30, lies past
  // the source and is held to the output's end, 8.
  const Case cases[] = {
      {cue(1, 3), std::pair{1.0, 3.0}},
      {cue(10, 12), std::pair{6.0, 7.0}},    // 4 s into the speed-2 segment: 2 s after the 4 s before it
      {cue(5, 7), std::nullopt},             // starts in the cut part
      {cue(3, 5), std::pair{3.0, 8.0}},      // ends in the cut part: runs to the output's end
      {cue(20, 25), std::nullopt},           // at the source's end: maps to the output's end, no length
      {cue(2, 2.05), std::nullopt},          // exactly 0.05 s
      {cue(2, 2.0625), std::pair{2.0, 2.0625}},
      {cue(13, 30), std::pair{7.5, 8.0}},
  };
  std::vector<VideoStyler::ZoomCue> cues;
  for (const auto& c : cases) cues.push_back(c.cue);
  // All cues go in together, so the result must also keep their order and leave no gap for the
  // dropped ones.
  const auto effects = makeVideoProjectZoomEffects(cues, segments, 20, 8);
  std::size_t next = 0;
  for (const auto& c : cases) {
    if (!c.effect) continue;
    ASSERT_LT(next, effects.size());
    const auto& e = effects[next++];
    EXPECT_DOUBLE_EQ(e.startTime, c.effect->first) << c.cue.startTime;
    EXPECT_DOUBLE_EQ(e.endTime, c.effect->second) << c.cue.startTime;
    EXPECT_EQ(e.scale, 1.5);
    EXPECT_EQ(e.mode, "Manual");
    EXPECT_EQ(e.focusPoint, (CGPoint{0.25, 0.75}));
  }
  // Catches surplus effects: five are expected, and a cue that should have been dropped would
  // leave at least one unread.
  EXPECT_EQ(next, effects.size());
  EXPECT_NE(effects[0].id, effects[1].id);
}

}  // namespace
}  // namespace tarnwick
