#pragma once
// Where a screenshot tool writes its PNG: `output_path` (a folder when it ends in "/" or names one, else the file
// itself with its extension made ".png"), else the folder `output_dir`, else the default output folder. Inside a
// folder the file gets the automatic name: the present parts joined with one space and sanitised, plus ".png".
// Leading tildes are expanded and the result is absolute. Nothing is created or written here; never throws.
#include "platform/json/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

std::filesystem::path screenshotOutputFile(const json::Json& arguments,
                                           const std::vector<std::optional<std::string>>& automaticNameParts);

// An aspect ratio's raw value as file names spell it: every ":" becomes "x" ("16x9", "App Store").
std::string aspectRatioFileNamePart(std::string_view rawValue);

}  // namespace tarnwick
