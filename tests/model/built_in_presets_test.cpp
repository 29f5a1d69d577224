// Our shipped BuiltInPresets.json, read through the preset library as the server reads it.
#include "TarnwickCore/model/device_mockup.h"
#include "TarnwickCore/model/preset_library.h"

#include <gtest/gtest.h>

#include <set>

using namespace tarnwick;

namespace {

// TARNWICK_BUNDLE_DIR has to be defined by the build and name the folder that holds the JSON. Each
// test calls this for its own list.
std::vector<Preset> builtIns() {
  return PresetLibrary::loadBuiltIns(std::filesystem::path(TARNWICK_BUNDLE_DIR) / "BuiltInPresets.json");
}

}  // namespace

TEST(BuiltInPresets, LoadsCleanly) {
  ::testing::internal::CaptureStderr();
  // Loading must happen between the capture and GetCapturedStderr, so that a complaint printed
  // about the JSON fails the test. That call also ends the capture, so it has to come before the
  // ASSERT that can leave the test early.
  const auto presets = builtIns();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(presets.empty());
  std::set<UUID> ids;
  std::set<std::string> bezelColors;  // the styler draws the iPhone 17 Pro in the preset's colour
  for (const auto& v : DeviceMockup::iPhone17Pro().colorVariants) bezelColors.insert(v.id);
  for (const auto& p : presets) {
    EXPECT_TRUE(p.isBuiltIn) << p.name;
    EXPECT_TRUE(ids.insert(p.id).second) << "duplicate id " << p.id.uuidString();
    EXPECT_FALSE(p.ratioConfigs.empty()) << p.name;
    for (const auto& [key, config] : p.ratioConfigs) {
      // The ratio keys are plain strings in the map, so a misspelt one has to be caught here by
      // converting it to the enum.
      EXPECT_TRUE(fromRawValue<AspectRatioPreset>(key)) << p.name << " " << key;
      if (config.backgroundSelection && config.backgroundSelection->preset()) {
        const auto& picture = *config.backgroundSelection->preset();
        // A shipped preset may only use pictures from the built-in table; backgrounds with a null
        // preset() are skipped.
        EXPECT_TRUE(ImageBackgroundPreset::preset(picture.imageName)) << p.name << " " << picture.imageName;
      }
      if (config.bezelColorID) {
        // resolvedBezelColorID falls back to another colour for an id the mockup lacks, so an
        // unknown id would otherwise go unnoticed.
        EXPECT_TRUE(bezelColors.contains(*config.bezelColorID)) << p.name << " " << *config.bezelColorID;
      }
    }
  }
}

TEST(BuiltInPresets, EveryRecommendedFamilyHasItsScreenshotPreset) {
  struct Family {
    const char* presetName;
    const char* id;
  };
  const Family families[] = {
      {"Aether", "F1C005AA-630E-51A8-A274-488C6D15EE92"},
      {"Frost", "08E4F1CF-A653-5C28-B217-0778F8C38B0E"},
      {"Bloom", "FBE6620B-E59B-5CDB-A4B1-32EEE7C25BD0"},
      {"Prism", "6BA890E8-A349-58DD-9707-0A038861DA1C"},
      {"Glass", "727703AA-8E81-5CD1-BF69-8F75D1F01256"},
      {"Glassy Milk", "78EBFB03-49AD-5702-9388-0F2A6C2280AD"},
      {"Aurora", "2BFA0887-85CA-54CA-8CAB-9A1E2DD72452"},
      {"Minimal", "3A066276-3015-5215-BF26-C85320DFD1C1"},
      {"Slate", "75525F47-17FD-57F0-BED6-A1BC27BCB14C"},
      {"Frameless Flowers", "C2D2FEA2-CE38-505B-B999-EBD2DEDB9180"},
      {"Sky", "5442B15F-1F7A-5124-B4D2-17AA5EBB0742"},
  };
  const auto presets = builtIns();
  for (const auto& f : families) {
    // The kind matters as well as the name: Frost exists both as a screenshot preset and as a
    // video preset.
    const auto found =
        PresetLibrary::preset(f.presetName, LibraryItemKind::screenshot, AspectRatioPreset::square, presets);
    ASSERT_TRUE(found) << f.presetName;
    EXPECT_EQ(found->id.uuidString(), f.id) << f.presetName;
    EXPECT_EQ(found->mediaKind, LibraryItemKind::screenshot) << f.presetName;
  }
}

TEST(BuiltInPresets, FrostIsAlsoAVideoPresetWithEveryRatio) {
  const auto presets = builtIns();
  const auto frost = PresetLibrary::preset("Frost", LibraryItemKind::video, AspectRatioPreset::square, presets);
  ASSERT_TRUE(frost);
  EXPECT_EQ(frost->mediaKind, LibraryItemKind::video);
  for (auto ratio : allAspectRatioPresets) EXPECT_TRUE(frost->ratioConfigs.contains(std::string(rawValue(ratio))));
  int videoPresets = 0;
  for (const auto& p : presets) videoPresets += p.mediaKind == LibraryItemKind::video;
  EXPECT_GE(videoPresets, 3);
}

TEST(BuiltInPresets, SomePresetsLackSomeRatios) {
  int partial = 0;
  // Fewer entries than there are ratios means at least one is missing, so callers cannot count on
  // finding every ratio.
  for (const auto& p : builtIns()) partial += p.ratioConfigs.size() < allAspectRatioPresets.size();
  EXPECT_GE(partial, 3);
}
