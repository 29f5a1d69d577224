/*
 * Guards the path texts that tool arguments carry, in two stages. pathArgument reads a text
 * through stringArgument and throws if it holds a NUL, and outputPathArgument is the same check
 * with the output-folder error code. Once a caller has a complete destination,
 * requireOutputFileNameFits measures it in bytes against the name and path limits. Both stages
 * report by throwing a non-retryable TarnwickMCPError, and neither touches the disk.
 */
#include "tarnwick_mcp/catalogue/path_arguments.h"

#include "tarnwick_mcp/catalogue/output_paths.h"
#include "tarnwick_mcp/catalogue/scalar_arguments.h"
#include "tarnwick_mcp/server/tool_error.h"

#include <climits>

namespace tarnwick {
namespace {

constexpr std::string_view kOutputErrorCode = "output_directory_unavailable";
constexpr std::string_view kShorterNameSuggestion =
    "Use a shorter file name in output_path, or pass a folder so the file gets an automatic name.";

// The text with every NUL written as "\0", so the message shows where it was.
std::string visibleText(std::string_view text) {
  std::string visible;
  for (const char c : text) {
    if (c == '\0') {
      visible += "\\0";
    } else {
      visible += c;
    }
  }
  return visible;
}

}  // namespace

std::optional<std::string> pathArgument(std::string_view key, const json::Json& arguments, std::string_view code,
                                        std::string_view suggestion) {
  auto text = stringArgument(key, arguments);
  // A missing, non-string or blank argument has already come back as none, so it passes through
  // here without an error.
  if (text && text->find('\0') != std::string::npos) {
    throw TarnwickMCPError(std::string(code),
                           std::string(key) + " holds a NUL character, which no file path can contain: \"" +
                               visibleText(*text) + "\".",
                           {std::string(suggestion)}, false);
  }
  return text;
}

std::optional<std::string> outputPathArgument(std::string_view key, const json::Json& arguments) {
  return pathArgument(key, arguments, kOutputErrorCode, "Pass output_dir or output_path in a writable local directory.");
}

// siblingBytes must not exceed kFileNameMaxBytes, because the message below subtracts it from that
// limit in unsigned arithmetic.
void requireOutputFileNameFits(const std::filesystem::path& file, std::size_t siblingBytes) {
  const std::string path = file.string();
  // Folders are measured without siblingBytes, since the hidden files lengthen the file's own name
  // and not its parents' names. They are checked first, so an overlong folder is reported as such
  // even when the file name is too long as well.
  for (const auto& component : file.parent_path()) {
    if (component.string().size() > kFileNameMaxBytes) {
      throw TarnwickMCPError(std::string(kOutputErrorCode),
                             "Cannot write " + path + ": the folder name \"" + component.string() + "\" is " +
                                 std::to_string(component.string().size()) + " bytes long, and the file system " +
                                 "allows at most " + std::to_string(kFileNameMaxBytes) + " bytes per name.",
                             {"Pass output_dir or output_path in a writable local directory."}, false);
    }
  }
  const std::size_t nameBytes = file.filename().string().size();
  // With 255 bytes per name, a render (64 sibling bytes) may have a name of up to 191 bytes and a
  // PNG (16) one of up to 239.
  if (nameBytes + siblingBytes > kFileNameMaxBytes) {
    throw TarnwickMCPError(std::string(kOutputErrorCode),
                           "Cannot write " + path + ": its file name is " + std::to_string(nameBytes) +
                               " bytes long, and with the hidden files written beside it it must stay within " +
                               std::to_string(kFileNameMaxBytes - siblingBytes) + " bytes (the file system allows " +
                               std::to_string(kFileNameMaxBytes) + " bytes per name).",
                           {std::string(kShorterNameSuggestion)}, false);
  }
  // PATH_MAX counts the terminating NUL, hence >= instead of >: the longest sibling path has to
  // stay at least one byte below it.
  if (path.size() + siblingBytes >= PATH_MAX) {
    throw TarnwickMCPError(std::string(kOutputErrorCode),
                           "Cannot write " + path + ": the path is " + std::to_string(path.size()) +
                               " bytes long, more than the file system allows.",
                           {"Pass output_dir or output_path in a writable local directory."}, false);
  }
}

}  // namespace tarnwick
