#include "TarnwickCore/model/asset_providing.h"

#include "platform/image/image_io.h"

#include <string>

namespace tarnwick {

std::optional<Image> imageFromFolder(const std::filesystem::path& folder, std::string_view name) {
  // Names come from presets and requests too; one must never reach outside the folder.
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\0", 2)) != name.npos)
    return std::nullopt;
  for (const char* extension : {".png", ".jpg", ".jpeg"}) {
    std::string file(name);
    file += extension;
    if (auto image = readImageFile(folder / file)) return image;
  }
  return std::nullopt;
}

std::optional<Image> DirectoryAssetProvider::image(std::string_view name) const {
  return imageFromFolder(directory_, name);
}

}  // namespace tarnwick
