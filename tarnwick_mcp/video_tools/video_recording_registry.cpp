#include "tarnwick_mcp/video_tools/video_recording_registry.h"

namespace tarnwick {

ActiveVideoRecordingsData VideoRecordingRegistry::listActiveRecordings() {
  std::lock_guard lock(mutex_);
  return ActiveVideoRecordingsData{0, {}};
}

std::size_t VideoRecordingRegistry::activeRecordingCount() {
  std::lock_guard lock(mutex_);
  return 0;
}

VideoRecordingRegistry& sharedVideoRecordingRegistry() {
  static VideoRecordingRegistry registry;
  return registry;
}

}  // namespace tarnwick
