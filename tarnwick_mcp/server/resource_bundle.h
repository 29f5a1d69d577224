#pragma once
// The server's own resource bundle "TarnwickKit_tarnwick-mcp.bundle" (built-in presets and artwork for when no
// desktop app encloses the executable) and the default output folder for media. (The slug mapping of the
// file-name sanitisers is in slug.h.)
//
// The bundle is looked for, in order, in the installed resource folder of the executable
// (<exe dir>/<relative share folder>), the installed resource folder of the file that holds this code (the same
// file when linked statically), and the executable's own folder (the build tree). The first folder holding the
// bundle wins; the lookup runs once per process. No bundle at all stops the process with a fatal message.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

inline constexpr std::string_view kResourceBundleName = "TarnwickKit_tarnwick-mcp.bundle";
inline constexpr std::string_view kMissingBundleMessage = "unable to find bundle named TarnwickKit_tarnwick-mcp";
inline constexpr std::string_view kOutputDirectoryVariable = "TARNWICK_MCP_OUTPUT_DIR";

// A flat bundle folder: its resources lie directly inside it.
struct ResourceBundle {
  std::filesystem::path bundlePath;

  const std::filesystem::path& resourcePath() const { return bundlePath; }
  // "<resourcePath>/<name>.<extension>" when that exists, else nothing.
  std::optional<std::filesystem::path> urlForResource(std::string_view name, std::string_view extension) const;
};

// The process's resource bundle, found on first use (thread-safe) and kept. Never returns without one: a missing
// bundle writes the fatal message to standard error and ends the process with a failure status.
const ResourceBundle& moduleResourceBundle();

// The candidate folders for an executable and the file holding the code, in lookup order, without the ones that
// do not exist.
std::vector<std::filesystem::path> resourceBundleCandidateFolders(const std::filesystem::path& executable,
                                                                  const std::filesystem::path& codeFile);
// The first candidate folder whose "TarnwickKit_tarnwick-mcp.bundle" is a folder.
std::optional<ResourceBundle> findResourceBundle(const std::vector<std::filesystem::path>& candidateFolders);

// The running executable, with symbolic links resolved; empty when the system cannot tell.
std::filesystem::path currentExecutablePath();

// The folder for media when the agent names no output path: $TARNWICK_MCP_OUTPUT_DIR trimmed of white space and
// line breaks, a leading tilde expanded, a relative path taken from the current folder; when unset or blank,
// "<home>/Desktop/Tarnwick MCP Exports". Computed on every call; never creates the folder.
std::filesystem::path defaultOutputDirectory();
// The same rules over explicit inputs.
std::filesystem::path outputDirectoryFor(const std::optional<std::string>& variable,
                                         const std::filesystem::path& home,
                                         const std::filesystem::path& currentFolder);

}  // namespace tarnwick
