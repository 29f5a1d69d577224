#pragma once
// A test that stops a real recording right after its start would otherwise race the recorder: started, it is only
// launched, and one that has taken no frame yet rightly leaves no video. These wait until its log says it recorded.
#include <chrono>
#include <filesystem>
#include <string>

namespace tarnwick::testing {

// Waits until the log of the recording `recordingId`, among the registry's work files in `workFolder` (its
// temporary folder), holds the recorder's "Recording started", which it writes once its first frame is encoded.
// False when `limit` passes first.
bool waitForRecorderStart(const std::filesystem::path& workFolder, const std::string& recordingId,
                          std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace tarnwick::testing
