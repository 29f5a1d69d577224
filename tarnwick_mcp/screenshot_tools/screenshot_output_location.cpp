#include "tarnwick_mcp/screenshot_tools/screenshot_output_location.h"

#include "tarnwick_mcp/catalogue/output_paths.h"
#include "tarnwick_mcp/catalogue/scalar_arguments.h"
#include "tarnwick_mcp/server/resource_bundle.h"

#include <system_error>

namespace tarnwick {
namespace {

std::filesystem::path absolutePath(const std::filesystem::path& path) {
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute;
}

}  // namespace

std::filesystem::path screenshotOutputFile(const json::Json& arguments,
                                           const std::vector<std::optional<std::string>>& automaticNameParts,
                                           std::string_view extension) {
  if (const auto outputPath = stringArgument("output_path", arguments)) {
    const std::string expanded = expandingTildeInPath(*outputPath);
    const std::filesystem::path location = absolutePath(expanded);
    if (isDirectoryPath(expanded, location)) return automaticFilePath(location, automaticNameParts, extension);
    return pathWithExpectedExtension(location, extension);
  }
  if (const auto outputDir = stringArgument("output_dir", arguments)) {
    return automaticFilePath(absolutePath(expandingTildeInPath(*outputDir)), automaticNameParts, extension);
  }
  return automaticFilePath(absolutePath(defaultOutputDirectory()), automaticNameParts, extension);
}

std::string aspectRatioFileNamePart(std::string_view rawValue) {
  std::string part(rawValue);
  for (char& c : part)
    if (c == ':') c = 'x';
  return part;
}

}  // namespace tarnwick
