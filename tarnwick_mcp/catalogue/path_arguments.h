#pragma once
// Path arguments that cannot name a file are refused before anything is read or created: a text holding a NUL
// character (the system would read it cut short at the NUL), and output file names too long for the file system
// once the hidden files written beside them are counted.
#include "platform/json/json.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// stringArgument(key, arguments), refused with TarnwickMCPError(code, <why, naming the key and the text>,
// {suggestion}, not retryable) when the text holds a NUL character.
std::optional<std::string> pathArgument(std::string_view key, const json::Json& arguments, std::string_view code,
                                        std::string_view suggestion);

// pathArgument for a destination (output_path, output_dir, raw_output_path, raw_output_dir): the output-folder
// error, "output_directory_unavailable".
std::optional<std::string> outputPathArgument(std::string_view key, const json::Json& arguments);

// Bytes that the longest hidden sibling of an output file adds to its name: a PNG's temporary file
// ("." + name + ".tmp-" + 10 characters), a styled render's staging file with its marker
// ("." + stem + ".tarnwick-render-" + UUID + "." + ext + ".committed").
inline constexpr std::size_t kPngSiblingBytes = 16;
inline constexpr std::size_t kRenderSiblingBytes = 64;

// Throws "output_directory_unavailable" naming the path when any of its names, or its file name plus
// `siblingBytes`, is longer than the file system allows (255 bytes), or the whole path is too long.
void requireOutputFileNameFits(const std::filesystem::path& file, std::size_t siblingBytes);

}  // namespace tarnwick
