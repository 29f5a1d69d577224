/*
 * Exercises two sets of tuning values, one for grain and one for zoom blur, that live in a user
 * defaults store. The tests that need a store each open it in a scratch folder of their own. Grain
 * values are saved together some time after a change, so a test has to wait for the pending save
 * before reading the store. Zoom blur values can be read back as soon as the setter returns. The
 * last test runs a helper program twice on one folder to show that values outlive the process.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "TarnwickCore/render/grain_tuning.h"
#include "TarnwickCore/render/zoom_blur_tuning.h"
#include "helpers/scratch_folder.h"
#include "platform/settings/user_defaults.h"

using tarnwick::ChangePhase;
using tarnwick::GrainTuning;
using tarnwick::ZoomBlurTuning;
using tarnwick::fixtures::ScratchFolder;
using tarnwick::settings::UserDefaults;

namespace {

// Opening a suite can fail with a null pointer. Throwing turns that into a failure of the calling
// test and lets the tests work with a plain reference.
UserDefaults& freshDefaults(const ScratchFolder& folder) {
  UserDefaults* d = UserDefaults::suite("tuning-test", folder.path());
  if (!d) throw std::runtime_error("no defaults store");
  return *d;
}

}  // namespace

// Halves move away from zero: 4.5 becomes 5 and 2.5 becomes 3, where rounding to even would give 4
// and 2. Indexes outside 0 to 8 and NaN fall back to Soft Light.
TEST(GrainTuning, BlendModeTableRoundsHalvesAwayFromZero) {
  EXPECT_EQ(GrainTuning::blendModeName(4.4), "Normal");
  EXPECT_EQ(GrainTuning::blendModeName(4.5), "Hard Light");
  EXPECT_EQ(GrainTuning::blendModeName(2.5), "Screen");
  EXPECT_EQ(GrainTuning::blendModeName(-0.5), "Soft Light");
  EXPECT_EQ(GrainTuning::blendModeName(9), "Soft Light");
  EXPECT_EQ(GrainTuning::blendModeName(std::nan("")), "Soft Light");
  EXPECT_EQ(GrainTuning::blendModeName(8), "Plus Lighter");
  // Normal, index 4, has no filter name, so callers must be ready for an empty result.
  EXPECT_FALSE(GrainTuning::ciBlendFilterName(4));
  EXPECT_EQ(GrainTuning::ciBlendFilterName(0), "CISoftLightBlendMode");
  EXPECT_EQ(GrainTuning::ciBlendFilterName(8), "CIAdditionCompositing");
}

// Worked example for hue 60, saturation 100, lightness 25: the chroma is 1 - |2 * 0.25 - 1| = 0.5,
// the second component is also 0.5 and the offset is 0.25 - 0.25 = 0, which gives 0.5, 0.5, 0.
TEST(GrainTuning, HslFollowsTheCssConversion) {
  struct Case {
    double h, s, l;
    GrainTuning::RGB rgb;
  };
  // A hue below 0 is not wrapped: -60 falls in the last sector with a negative X.
  const Case cases[] = {{0, 0, 100, {1, 1, 1}},  {120, 100, 50, {0, 1, 0}}, {240, 100, 50, {0, 0, 1}},
                        {0, 100, 50, {1, 0, 0}}, {360, 100, 50, {1, 0, 0}}, {-60, 100, 50, {1, 0, -1}},
                        {60, 100, 25, {0.5, 0.5, 0}}};
  for (const auto& c : cases) {
    const auto got = GrainTuning::rgb(c.h, c.s, c.l);
    EXPECT_NEAR(got.red, c.rgb.red, 1e-12) << c.h;
    EXPECT_NEAR(got.green, c.rgb.green, 1e-12) << c.h;
    EXPECT_NEAR(got.blue, c.rgb.blue, 1e-12) << c.h;
  }
}

TEST(GrainTuning, LoadsNumbersAndFallsBackToDefaultsForOtherValues) {
  ScratchFolder folder;
  UserDefaults& defaults = freshDefaults(folder);
  // A text under a numeric key must not be read as a number, so contrast keeps its default of 1
  // while the valid brightness beside it is still loaded.
  defaults.setString("GrainTuning.contrast", "high");
  defaults.setDouble("GrainTuning.brightness", 0.25);
  GrainTuning tuning(defaults);
  EXPECT_EQ(tuning.contrast(), 1);
  EXPECT_EQ(tuning.brightness(), 0.25);
  EXPECT_EQ(tuning.grainScale(), 1.25);
  EXPECT_EQ(tuning.tintRGB(), (GrainTuning::RGB{1, 1, 1}));
}

TEST(GrainTuning, ChangesNotifyAndAreSavedTogether) {
  ScratchFolder folder;
  UserDefaults& defaults = freshDefaults(folder);
  GrainTuning tuning(defaults);
  std::vector<std::pair<GrainTuning::Setting, ChangePhase>> heard;
  auto observation = tuning.observe([&](GrainTuning::Setting s, ChangePhase p) { heard.emplace_back(s, p); });

  tuning.setGrainScale(1.25);  // unchanged: nobody is told, nothing is saved
  EXPECT_TRUE(heard.empty());
  // With nothing pending the wait reports success, so it can be called without knowing whether a
  // save was scheduled.
  EXPECT_TRUE(tuning.waitForPendingSave(std::chrono::seconds(5)));
  EXPECT_FALSE(defaults.object("GrainTuning.grainScale"));

  tuning.setContrast(1.5);
  tuning.setTintHue(30);
  // Two setters, each heard once before and once after the change, make four entries.
  ASSERT_EQ(heard.size(), 4u);
  EXPECT_EQ(heard[0], std::pair(GrainTuning::Setting::contrast, ChangePhase::willChange));
  EXPECT_EQ(heard[1], std::pair(GrainTuning::Setting::contrast, ChangePhase::didChange));
  // One wait covers both changes, because they are saved together.
  ASSERT_TRUE(tuning.waitForPendingSave(std::chrono::seconds(5)));
  EXPECT_EQ(defaults.doubleValue("GrainTuning.contrast"), 1.5);
  EXPECT_EQ(defaults.doubleValue("GrainTuning.tintHue"), 30);
  EXPECT_EQ(defaults.doubleValue("GrainTuning.blendModeIndex"), 0);  // all nine are written

  tuning.setBrightness(-0.1);  // the tracking was armed again by the save
  ASSERT_TRUE(tuning.waitForPendingSave(std::chrono::seconds(5)));
  EXPECT_EQ(defaults.doubleValue("GrainTuning.brightness"), -0.1);

  tuning.resetToDefaults();
  ASSERT_TRUE(tuning.waitForPendingSave(std::chrono::seconds(5)));
  EXPECT_EQ(defaults.doubleValue("GrainTuning.contrast"), 1);
  EXPECT_EQ(defaults.doubleValue("GrainTuning.brightness"), 0);
}

TEST(ZoomBlurTuning, MaskStopsAndDeltaFactor) {
  ScratchFolder folder;
  ZoomBlurTuning tuning(freshDefaults(folder));
  EXPECT_EQ(tuning.maskStops(), (ZoomBlurTuning::MaskStops{0.6, 1.0}));
  EXPECT_DOUBLE_EQ(tuning.deltaFactor(3), 0.25);
  // Scales outside the range are clamped, to 0 at the low end and to 1 at the high end.
  EXPECT_EQ(tuning.deltaFactor(0.5), 0);
  EXPECT_EQ(tuning.deltaFactor(9), 1);

  // The clear radius is limited to 0 to 1 first, and the feather is added to the limited value:
  // -0.2 with a feather of 0.3 ends at 0.3, not 0.1. The second stop stays at least 0.001 above
  // the first, so the two never coincide, even with a feather of 0.
  tuning.setClearRadius(1.2);
  tuning.setFeatherWidth(0.3);
  EXPECT_EQ(tuning.maskStops(), (ZoomBlurTuning::MaskStops{1.0, 1.001}));
  tuning.setClearRadius(-0.2);
  EXPECT_EQ(tuning.maskStops(), (ZoomBlurTuning::MaskStops{0, 0.3}));
  tuning.setFeatherWidth(0);
  EXPECT_EQ(tuning.maskStops(), (ZoomBlurTuning::MaskStops{0, 0.001}));

  // A maximum of 1 leaves an empty span between 1 and the maximum, which cannot be divided by. A
  // scale above 1 then counts as full strength.
  tuning.setMaxScale(1);
  EXPECT_EQ(tuning.deltaFactor(1.02), 1);
  tuning.setMaxScale(5);
  // Scale 3 lies halfway between 1 and 5, so the base is 0.5. An exponent of 0 is raised to 0.01,
  // giving about 0.993 instead of 1.
  tuning.setCurveExponent(0);
  EXPECT_NEAR(tuning.deltaFactor(3), std::pow(0.5, 0.01), 1e-12);
}

TEST(ZoomBlurTuning, EveryAssignmentIsWrittenButOnlyChangesNotify) {
  ScratchFolder folder;
  UserDefaults& defaults = freshDefaults(folder);
  ZoomBlurTuning tuning(defaults);
  int heard = 0;
  auto observation = tuning.observe([&](ZoomBlurTuning::Setting, ChangePhase) { ++heard; });
  // Assigning the value it already has tells no observer, yet the key must appear in the store.
  tuning.setRadiusK(ZoomBlurTuning::defaultRadiusK);
  EXPECT_EQ(heard, 0);
  EXPECT_EQ(defaults.doubleValue("TarnwickZoomBlurTuning_radiusK"), 0.0222);
  tuning.setRadiusK(0.03);
  // A single real change is heard twice, before and after.
  EXPECT_EQ(heard, 2);
  tuning.reset();
  for (auto s : ZoomBlurTuning::allSettings)
    EXPECT_EQ(defaults.doubleValue(std::string(ZoomBlurTuning::key(s))), ZoomBlurTuning::defaultValue(s));
}

TEST(Tuning, ValuesPersistAcrossProcesses) {
  ScratchFolder folder;
  const std::string probe = std::string(TARNWICK_SUPPORT_DIR) + "/tuning_probe";
  auto run = [&](const std::string& args) {
    // The variable points the helper's settings at the scratch folder, and the quotes keep a path
    // with spaces in one piece.
    const std::string command = "XDG_CONFIG_HOME='" + folder.path().string() + "' '" + probe + "' " + args;
    std::map<std::string, std::string> values;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return values;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      // Splits at the first equals sign, so a value may contain further ones. Lines without one
      // are ignored.
      const auto eq = text.find('=');
      if (eq != std::string::npos) values[text.substr(0, eq)] = text.substr(eq + 1);
    }
    // Closing the pipe waits for the helper to exit, so the first run has finished before the
    // second one starts.
    EXPECT_EQ(pclose(pipe), 0);
    return values;
  };
  auto first = run("grain contrast 1.7 grain blendModeIndex 3 zoom radiusK 0.05");
  EXPECT_EQ(first["GrainTuning.contrast"], "1.7");
  // Without arguments nothing is set, so the values printed here can only come from the store or
  // the defaults.
  auto second = run("");
  EXPECT_EQ(second["GrainTuning.contrast"], "1.7");
  EXPECT_EQ(second["GrainTuning.blendModeIndex"], "3");
  EXPECT_EQ(second["GrainTuning.grainScale"], "1.25");
  EXPECT_EQ(second["TarnwickZoomBlurTuning_radiusK"], "0.05");
  EXPECT_EQ(second["TarnwickZoomBlurTuning_clearRadius"], "0.6");
}
