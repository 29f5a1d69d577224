#pragma once
// Replacing a file in one step: the bytes go to a hidden temporary file in the same folder, are flushed to disk,
// and the temporary file is renamed over the destination, so a reader sees the old or the new content, never half.
#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace tarnwick {

// Throws std::system_error (naming the path) when any step fails; the temporary file is removed then.
// The folder must exist. `mode` is the new file's permission bits.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

}  // namespace tarnwick
