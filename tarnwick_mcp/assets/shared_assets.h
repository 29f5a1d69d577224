#pragma once
// Where the server takes its artwork and built-in presets from. When the executable lies inside an app bundle (a
// folder with the extension "app") whose "Contents/Resources" holds both "Assets.car" and "BuiltInPresets.json",
// both come from that app; otherwise from the module resource bundle ("Assets" folder, "BuiltInPresets.json").
// The enclosing app is searched once per process; the module bundle is reached only when no app is found, and its
// absence then stops the process (see resource_bundle.h).
//
// Compiled asset catalogs cannot be read on this platform, so an app's "Assets.car" counts as a catalog when it is
// a folder of image files named after the assets; loose image resources in "Contents/Resources" are found too.
#include "TarnwickCore/model/asset_providing.h"
#include "tarnwick_mcp/server/resource_bundle.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace tarnwick {

// The first folder on the way up from the executable's folder (links resolved) to "/", excluded, that qualifies
// as the enclosing app bundle; nothing when none does.
std::optional<std::filesystem::path> findEnclosingAppBundle(const std::filesystem::path& executable);

// Reads named images from an app bundle, opening it anew on every call.
class AppBundleAssetProvider final : public AssetProviding {
 public:
  explicit AppBundleAssetProvider(std::filesystem::path bundleURL) : bundleURL_(std::move(bundleURL)) {}
  const std::filesystem::path& bundleURL() const { return bundleURL_; }
  std::optional<Image> image(std::string_view name) const override;
  std::optional<std::string> fileIdentity(std::string_view name) const override;

 private:
  std::filesystem::path bundleURL_;
};

// The rules that choose between an enclosing app and the module bundle, over explicit inputs. The module bundle
// is asked for only when needed.
class AssetLocations {
 public:
  AssetLocations(std::optional<std::filesystem::path> enclosingApp,
                 std::function<const ResourceBundle&()> moduleBundle)
      : enclosingApp_(std::move(enclosingApp)), moduleBundle_(std::move(moduleBundle)) {}

  const std::optional<std::filesystem::path>& enclosingAppBundleURL() const { return enclosingApp_; }
  std::optional<std::filesystem::path> builtInPresetsURL() const;
  bool appBundleHasAssetCatalog() const;
  std::unique_ptr<AssetProviding> makeAssetProvider() const;

 private:
  std::optional<std::filesystem::path> enclosingApp_;
  std::function<const ResourceBundle&()> moduleBundle_;
};

// The process-wide values, each computed once on first use.
const std::optional<std::filesystem::path>& enclosingAppBundleURL();
const AssetProviding& sharedAssetProvider();
std::optional<std::filesystem::path> builtInPresetsURL();
bool appBundleHasAssetCatalog();

}  // namespace tarnwick
