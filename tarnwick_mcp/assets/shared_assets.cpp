/*
 * Finds the app bundle around the running executable and serves artwork and presets from it or
 * from the module bundle. processLocations() runs the search once and the free functions at the
 * end delegate to it, so they agree on the same app. AssetLocations makes the choice, and
 * AppBundleAssetProvider then reads images from the chosen app.
 */
#include "tarnwick_mcp/assets/shared_assets.h"

#include <memory>

namespace tarnwick {
namespace fs = std::filesystem;

namespace {

// With the error code overload, a path that cannot be examined counts as missing instead of
// throwing.
bool entryExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

fs::path appResources(const fs::path& app) { return app / "Contents" / "Resources"; }

const AssetLocations& processLocations() {
  // The module bundle is passed as a function, so it is not loaded while an app supplies the
  // files.
  static const AssetLocations locations(findEnclosingAppBundle(currentExecutablePath()),
                                        []() -> const ResourceBundle& { return moduleResourceBundle(); });
  return locations;
}

}  // namespace

std::optional<fs::path> findEnclosingAppBundle(const fs::path& executable) {
  if (executable.empty()) return std::nullopt;
  std::error_code ec;
  fs::path url = fs::weakly_canonical(fs::absolute(executable, ec), ec);
  if (ec) return std::nullopt;
  // An executable is a file: the search starts at the folder that holds it.
  if (!fs::is_directory(url, ec)) url = url.parent_path();
  // The parent of the root is the root itself, so without this test the climb would never end.
  while (!url.empty() && url != url.root_path()) {
    if (url.extension() == ".app") {
      const fs::path resources = appResources(url);
      const bool hasCatalog = entryExists(resources / "Assets.car");
      const bool hasPresets = entryExists(resources / "BuiltInPresets.json");
      // A folder with the right extension but without both files does not stop the search: an
      // incomplete app nested inside a complete one yields the outer app.
      if (hasCatalog && hasPresets) return url;
    }
    url = url.parent_path();
  }
  return std::nullopt;
}

std::optional<Image> AppBundleAssetProvider::image(std::string_view name) const {
  std::error_code ec;
  if (!fs::is_directory(bundleURL_, ec)) return std::nullopt;
  const fs::path resources = appResources(bundleURL_);
  // The catalog is asked first, so it wins over a loose image of the same name.
  if (auto image = imageFromFolder(resources / "Assets.car", name)) return image;
  return imageFromFolder(resources, name);
}

std::optional<std::string> AppBundleAssetProvider::fileIdentity(std::string_view name) const {
  std::error_code ec;
  if (!fs::is_directory(bundleURL_, ec)) return std::string();
  const fs::path resources = appResources(bundleURL_);
  auto catalog = fileIdentityInFolder(resources / "Assets.car", name);
  auto loose = fileIdentityInFolder(resources, name);
  // Both places must give an identity, since a change in either can change which image is found.
  // Joining the two makes the result differ when one of them does.
  if (!catalog || !loose) return std::nullopt;
  return *catalog + *loose;
}

std::optional<fs::path> AssetLocations::builtInPresetsURL() const {
  std::error_code ec;
  if (enclosingApp_ && fs::is_directory(*enclosingApp_, ec)) {
    const fs::path file = appResources(*enclosingApp_) / "BuiltInPresets.json";
    if (entryExists(file)) return file;
    // An app that is present but lacks the file gives nothing; the module bundle is not used as a
    // substitute here.
    return std::nullopt;
  }
  return moduleBundle_().urlForResource("BuiltInPresets", "json");
}

bool AssetLocations::appBundleHasAssetCatalog() const {
  if (enclosingApp_) return entryExists(appResources(*enclosingApp_) / "Assets.car");
  return entryExists(moduleBundle_().resourcePath() / "Assets");
}

std::unique_ptr<AssetProviding> AssetLocations::makeAssetProvider() const {
  if (enclosingApp_) return std::make_unique<AppBundleAssetProvider>(*enclosingApp_);
  return std::make_unique<DirectoryAssetProvider>(moduleBundle_().resourcePath() / "Assets");
}

const std::optional<fs::path>& enclosingAppBundleURL() { return processLocations().enclosingAppBundleURL(); }

const AssetProviding& sharedAssetProvider() {
  // Built on first use and kept until the process exits, so the returned reference stays valid
  // between calls.
  static const std::unique_ptr<AssetProviding> provider = processLocations().makeAssetProvider();
  return *provider;
}

std::optional<fs::path> builtInPresetsURL() { return processLocations().builtInPresetsURL(); }

bool appBundleHasAssetCatalog() { return processLocations().appBundleHasAssetCatalog(); }

}  // namespace tarnwick
