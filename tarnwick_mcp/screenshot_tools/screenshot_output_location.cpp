/*
 * Picks the file a tool will write by trying the path arguments in order of precedence, making the
 * chosen location absolute and checking that its name fits before handing it back.
 */
#include "tarnwick_mcp/screenshot_tools/screenshot_output_location.h"

#include "tarnwick_mcp/catalogue/path_arguments.h"
#include "tarnwick_mcp/catalogue/output_paths.h"
#include "tarnwick_mcp/catalogue/scalar_arguments.h"
#include "tarnwick_mcp/server/resource_bundle.h"

#include <system_error>

namespace tarnwick {
namespace {

// The error-code overload keeps a failed lookup, such as an unreadable current directory, from
// throwing; the path is then used as given.
std::filesystem::path absolutePath(const std::filesystem::path& path) {
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute;
}

}  // namespace

std::filesystem::path screenshotOutputFile(const json::Json& arguments,
                                           const std::vector<std::optional<std::string>>& automaticNameParts,
                                           std::string_view extension, std::size_t siblingBytes) {
  std::filesystem::path file;
  if (const auto outputPath = outputPathArgument("output_path", arguments)) {
    const std::string expanded = expandingTildeInPath(*outputPath);
    const std::filesystem::path location = absolutePath(expanded);
    file = isDirectoryPath(expanded, location) ? automaticFilePath(location, automaticNameParts, extension)
                                               : pathWithExpectedExtension(location, extension);
  } else if (const auto outputDir = outputPathArgument("output_dir", arguments)) {
    // output_dir is read only when output_path is absent, so the two are not combined.
    file = automaticFilePath(absolutePath(expandingTildeInPath(*outputDir)), automaticNameParts, extension);
  } else {
    file = automaticFilePath(absolutePath(defaultOutputDirectory()), automaticNameParts, extension);
  }
  // Checking after the branches covers explicit and automatic names alike, before the caller
  // writes anything.
  requireOutputFileNameFits(file, siblingBytes);
  return file;
}

std::string aspectRatioFileNamePart(std::string_view rawValue) {
  std::string part(rawValue);
  for (char& c : part)
    if (c == ':') c = 'x';
  return part;
}

}  // namespace tarnwick
