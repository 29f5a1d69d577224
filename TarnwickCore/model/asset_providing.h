#pragma once
// Device frame, sensor and wallpaper artwork is found by name through AssetProviding. DirectoryAssetProvider reads
// "<name>.png", then ".jpg", then ".jpeg" from one folder, decoding afresh on every call (no cache). Providers
// are immutable and may be shared between threads.
#include "platform/image/image.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

class AssetProviding {
 public:
  virtual ~AssetProviding() = default;
  // The image of the asset, or nothing when there is none or it cannot be decoded.
  virtual std::optional<Image> image(std::string_view name) const = 0;
  // What the asset would be read from now: each candidate file's path, size, modification time and inode, so a
  // caller that keeps decoded pixels notices a changed file. Nothing when the provider cannot tell.
  virtual std::optional<std::string> fileIdentity(std::string_view) const { return std::nullopt; }
};

class DirectoryAssetProvider final : public AssetProviding {
 public:
  explicit DirectoryAssetProvider(std::filesystem::path directory) : directory_(std::move(directory)) {}
  const std::filesystem::path& directory() const { return directory_; }
  std::optional<Image> image(std::string_view name) const override;
  std::optional<std::string> fileIdentity(std::string_view name) const override;

 private:
  std::filesystem::path directory_;
};

// The first decodable "<name>.png", "<name>.jpg", "<name>.jpeg" in the folder; shared by the providers.
std::optional<Image> imageFromFolder(const std::filesystem::path& folder, std::string_view name);
// The identity of those candidate files as they are now (see AssetProviding::fileIdentity); nothing for a name
// that could reach outside the folder.
std::optional<std::string> fileIdentityInFolder(const std::filesystem::path& folder, std::string_view name);

}  // namespace tarnwick
