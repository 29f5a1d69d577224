#pragma once
// The registry of running raw simulator recordings: one per process, its operations one at a time.
// This build starts no recordings (the recording tools are not part of it), so the registry stays empty.
#include "tarnwick_mcp/results/recording_records.h"

#include <mutex>

namespace tarnwick {

class VideoRecordingRegistry {
 public:
  ActiveVideoRecordingsData listActiveRecordings();
  std::size_t activeRecordingCount();

 private:
  std::mutex mutex_;
};

VideoRecordingRegistry& sharedVideoRecordingRegistry();

}  // namespace tarnwick
