#pragma once
// Reading what a recording's wrapper and recorder leave on disk: the pid file, the log, the MP4's size and whether
// the MP4 was finished. Never throws.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick {

// The file's text, trimmed of white space and newlines, as a whole base-10 number (optional sign, then only
// digits) within the signed 32-bit range; nothing when unreadable, not UTF-8, empty or not such a number.
std::optional<std::int32_t> readProcessID(const std::filesystem::path& file);

// The size of the regular file there; nothing when there is none or it cannot be read.
std::optional<std::int64_t> fileSizeBytes(const std::filesystem::path& file);

// The log read whole, trimmed of white space and newlines; empty when unreadable or not UTF-8.
std::string recordingLogText(const std::filesystem::path& file);

// True when the file is not empty, its top-level boxes fit in it, and one of them is the movie index ("moov") that a
// recorder writes only when it finishes.
bool isFinishedMP4(const std::filesystem::path& file);

}  // namespace tarnwick
