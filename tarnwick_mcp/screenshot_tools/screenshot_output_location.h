#pragma once
// Where a screenshot (or raw recording) tool writes its file: `output_path` (a folder when it ends in "/" or names
// one, else the file itself with its extension made `extension`), else the folder `output_dir`, else the default
// output folder. Inside a folder the file gets the automatic name: the present parts joined with one space and
// sanitised, plus "." + `extension`.
// Leading tildes are expanded and the result is absolute. Nothing is created or written here. Throws
// "output_directory_unavailable" for a path holding a NUL character, or a name that does not fit the file system
// with `siblingBytes` more for the hidden files written beside it (an automatic name is shortened instead).
#include "platform/json/json.h"
#include "tarnwick_mcp/catalogue/path_arguments.h"

#include <cstddef>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

std::filesystem::path screenshotOutputFile(const json::Json& arguments,
                                           const std::vector<std::optional<std::string>>& automaticNameParts,
                                           std::string_view extension = "png",
                                           std::size_t siblingBytes = kPngSiblingBytes);

// An aspect ratio's raw value as file names spell it: every ":" becomes "x" ("16x9", "App Store").
std::string aspectRatioFileNamePart(std::string_view rawValue);

}  // namespace tarnwick
