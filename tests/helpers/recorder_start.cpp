/*
 * Waits for a recording to begin by searching its log text again on each poll until the start
 * message appears or the limit passes.
 */
#include "helpers/recorder_start.h"

#include "helpers/polling.h"
#include "tarnwick_mcp/video_tools/recording_files.h"

#include <system_error>

namespace tarnwick::testing {

namespace fs = std::filesystem;

bool waitForRecorderStart(const fs::path& workFolder, const std::string& recordingId, std::chrono::seconds limit) {
  const std::string logName = "tarnwick-mcp-recording-" + recordingId + ".stderr";
  return eventually(
      [&] {
        // The log sits one level down, in the recording's private folder.
        std::error_code error;
        // With the error code, a folder that is missing or fails during the scan ends this round
        // without throwing, and the next poll scans afresh.
        for (fs::directory_iterator it(workFolder, error), end; !error && it != end; it.increment(error)) {
          const fs::path log = it->path() / logName;
          if (recordingLogText(log).find("Recording started") != std::string::npos) return true;
        }
        return false;
      },
      limit);
}

}  // namespace tarnwick::testing
