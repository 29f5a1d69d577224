/*
 * Resolves an asset name to files in one folder, either decoding the first usable one or
 * describing the candidates on disk. Both paths share the name check and the extension list, so an
 * identity covers each file the image could come from.
 */
#include "TarnwickCore/model/asset_providing.h"

#include "platform/image/image_io.h"

#include <sys/stat.h>

#include <string>

namespace tarnwick {

namespace {

constexpr const char* kExtensions[] = {".png", ".jpg", ".jpeg"};

// Names come from presets and requests too; one must never reach outside the folder.
bool isSafeName(std::string_view name) {
  // The length 2 keeps the NUL in the searched set. A NUL inside a name would cut the C path
  // short, before the extension.
  return !(name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\0", 2)) != name.npos);
}

}  // namespace

std::optional<Image> imageFromFolder(const std::filesystem::path& folder, std::string_view name) {
  if (!isSafeName(name)) return std::nullopt;
  for (const char* extension : kExtensions) {
    std::string file(name);
    file += extension;
    if (auto image = readImageFile(folder / file)) return image;
  }
  return std::nullopt;
}

std::optional<std::string> fileIdentityInFolder(const std::filesystem::path& folder, std::string_view name) {
  if (!isSafeName(name)) return std::nullopt;
  std::string identity;
  // No early stop here: a .png appearing beside a .jpg in use can change which one is decoded, so
  // it must change the identity too. With no files the result is an empty string, not nullopt.
  for (const char* extension : kExtensions) {
    const std::filesystem::path file = folder / (std::string(name) + extension);
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) continue;
    identity += file.string() + '|' + std::to_string(info.st_size) + '|' + std::to_string(info.st_mtim.tv_sec) + '.' +
                std::to_string(info.st_mtim.tv_nsec) + '|' + std::to_string(info.st_ino) + '\n';
  }
  return identity;
}

std::optional<std::string> DirectoryAssetProvider::fileIdentity(std::string_view name) const {
  return fileIdentityInFolder(directory_, name);
}

std::optional<Image> DirectoryAssetProvider::image(std::string_view name) const {
  return imageFromFolder(directory_, name);
}

}  // namespace tarnwick
