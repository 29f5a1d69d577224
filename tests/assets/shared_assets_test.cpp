/*
 * Checks where presets and images are looked up: in an app bundle that encloses the executable, or
 * else in the module's resource bundle. Small app folders are built on disk,
 * findEnclosingAppBundle is run on paths inside them, and AssetLocations gets an app path plus a
 * callback that supplies the module bundle. Pictures of different widths reveal which source
 * answered. The last test uses the process-wide functions on the real build tree.
 */
#include "tarnwick_mcp/assets/shared_assets.h"

#include "helpers/image_fixtures.h"
#include "helpers/scratch_folder.h"
#include "platform/image/image_io.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace tarnwick;
using tarnwick::fixtures::ScratchFolder;

namespace {

// An app folder with the given entries in Contents/Resources and an executable in Contents/MacOS.
fs::path makeApp(const fs::path& app, bool catalog, bool presets) {
  // Returns the path of the executable, where the upward search starts. The catalog is made as a
  // folder, so tests can put PNG files into it.
  fs::create_directories(app / "Contents/MacOS");
  fixtures::writeFile(app / "Contents/MacOS/tarnwick-mcp", "binary");
  fs::create_directories(app / "Contents/Resources");
  if (catalog) fs::create_directories(app / "Contents/Resources/Assets.car");
  if (presets) fixtures::writeFile(app / "Contents/Resources/BuiltInPresets.json", "[]");
  return app / "Contents/MacOS/tarnwick-mcp";
}

}  // namespace

// The search climbs from the executable and takes the first folder that ends in .app, in lower
// case, and holds an asset catalog. An inner app without one does not end the search: the outer
// app is found instead.
TEST(EnclosingAppBundle, TheFirstQualifyingAppOnTheWayUpWins) {
  ScratchFolder root;
  struct Case {
    const char* name;
    fs::path executable;
    std::optional<fs::path> expected;
  };
  const fs::path plain = makeApp(root / "Plain.app", true, true);
  const fs::path noCatalog = makeApp(root / "NoCatalog.app", false, true);
  const fs::path upper = makeApp(root / "Upper.APP", true, true);
  // An inner app that lacks its catalog inside an outer one that qualifies.
  const fs::path inner = makeApp(root / "Outer.app/Contents/Helpers/Inner.app", false, true);
  makeApp(root / "Outer.app", true, true);
  // The catalog may be a plain file too.
  const fs::path fileCatalog = makeApp(root / "FileCatalog.app", false, true);
  fixtures::writeFile(root / "FileCatalog.app/Contents/Resources/Assets.car", "compiled");
  fixtures::writeFile(root / "bin/tool", "x");

  const Case cases[] = {
      {"plain", plain, root / "Plain.app"},
      {"missing catalog", noCatalog, std::nullopt},
      {"extension in capitals", upper, std::nullopt},
      {"inner passed over", inner, root / "Outer.app"},
      {"catalog file", fileCatalog, root / "FileCatalog.app"},
      {"no app at all", root / "bin/tool", std::nullopt},
      {"empty path", fs::path(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = findEnclosingAppBundle(c.executable);
    // Both sides are made canonical, so a link in the scratch path cannot cause a false mismatch.
    if (found) found = fs::canonical(*found);
    EXPECT_EQ(found, c.expected ? std::optional(fs::canonical(*c.expected)) : std::nullopt) << c.name;
  }
}

// The link's own parent folders contain no app, so the bundle can be found only by resolving the
// link first.
TEST(EnclosingAppBundle, ALinkIsFollowedToItsTarget) {
  ScratchFolder root;
  const fs::path executable = makeApp(root / "Linked.app", true, true);
  fs::create_directories(root / "path-bin");
  fs::create_symlink(executable, root / "path-bin/tarnwick-mcp");
  EXPECT_EQ(findEnclosingAppBundle(root / "path-bin/tarnwick-mcp"), fs::canonical(root / "Linked.app"));
}

TEST(AssetLocations, AnEnclosingAppTakesPrecedence) {
  ScratchFolder root;
  makeApp(root / "Tarnwick.app", true, true);
  const fs::path resources = root / "Tarnwick.app/Contents/Resources";
  writePNG(fixtures::makePatternImage(6, 4), resources / "Assets.car/iphone_17_pro_silver.png");
  writePNG(fixtures::makePatternImage(3, 3), resources / "d2.png");  // a loose image resource

  // The module bundle has the same names with other pictures; it must not even be looked for.
  int bundleLookups = 0;
  ResourceBundle bundle{root / "Module.bundle"};
  writePNG(fixtures::makePatternImage(9, 9), bundle.bundlePath / "Assets/iphone_17_pro_silver.png");
  fixtures::writeFile(bundle.bundlePath / "BuiltInPresets.json", "[]");
  // The callback returns a reference to the local bundle, which must therefore outlive locations.
  // The counter shows whether the module bundle was consulted.
  const AssetLocations locations(root / "Tarnwick.app", [&]() -> const ResourceBundle& {
    ++bundleLookups;
    return bundle;
  });

  EXPECT_EQ(locations.builtInPresetsURL(), resources / "BuiltInPresets.json");
  EXPECT_TRUE(locations.appBundleHasAssetCatalog());
  const auto provider = locations.makeAssetProvider();
  // Width 6 comes from the catalog and 3 from the loose file; 9 would mean the module bundle had
  // answered.
  EXPECT_EQ(provider->image("iphone_17_pro_silver")->width(), 6);
  EXPECT_EQ(provider->image("d2")->width(), 3);
  EXPECT_FALSE(provider->image("g5"));
  EXPECT_EQ(bundleLookups, 0);

  // The catalog gone: the health check's answer follows it.
  fs::remove_all(resources / "Assets.car");
  // The same object gives a new answer, so the catalog check looks at the disk on each call.
  EXPECT_FALSE(locations.appBundleHasAssetCatalog());
}

// The bundle starts out empty and is filled after locations exists. The changed answers show that
// nothing was remembered from the first calls.
TEST(AssetLocations, WithoutAnAppTheModuleBundleServes) {
  ScratchFolder root;
  ResourceBundle bundle{root / "Module.bundle"};
  fs::create_directories(bundle.bundlePath);
  const AssetLocations locations(std::nullopt, [&]() -> const ResourceBundle& { return bundle; });
  EXPECT_FALSE(locations.builtInPresetsURL());
  EXPECT_FALSE(locations.appBundleHasAssetCatalog());

  writePNG(fixtures::makePatternImage(9, 9), bundle.bundlePath / "Assets/iphone_17_pro_silver.png");
  fixtures::writeFile(bundle.bundlePath / "BuiltInPresets.json", "[]");
  EXPECT_EQ(locations.builtInPresetsURL(), bundle.bundlePath / "BuiltInPresets.json");
  EXPECT_TRUE(locations.appBundleHasAssetCatalog());
  EXPECT_EQ(locations.makeAssetProvider()->image("iphone_17_pro_silver")->width(), 9);
}

TEST(AssetLocations, AnAppThatNoLongerOpensFallsBackForPresetsOnly) {
  ScratchFolder root;
  ResourceBundle bundle{root / "Module.bundle"};
  fixtures::writeFile(bundle.bundlePath / "BuiltInPresets.json", "[]");
  const AssetLocations locations(root / "Gone.app", [&]() -> const ResourceBundle& { return bundle; });
  EXPECT_EQ(locations.builtInPresetsURL(), bundle.bundlePath / "BuiltInPresets.json");
  // Neither the absent app nor this bundle holds the picture, so the lookup comes back empty.
  EXPECT_FALSE(locations.makeAssetProvider()->image("iphone_17_pro_silver"));
}

// Depends on where the test program runs: outside any app bundle, and where the built module
// bundle can be found.
TEST(AssetLocations, TheProcessFindsItsBuildTreeBundle) {
  EXPECT_FALSE(enclosingAppBundleURL());
  const auto presets = builtInPresetsURL();
  ASSERT_TRUE(presets);
  EXPECT_EQ(presets->filename(), "BuiltInPresets.json");
  EXPECT_TRUE(appBundleHasAssetCatalog());
  EXPECT_TRUE(sharedAssetProvider().image("dynamic_island"));
}
