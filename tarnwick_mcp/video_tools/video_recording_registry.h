#pragma once
// The registry of running raw simulator recordings: one per process, its operations one at a time.
//
// A start launches the supervising wrapper (recording_wrapper.h) in a process group of its own, waits until it
// reports that the recorder survived its first moments, pins the recorder's pid and registers the recording; a
// stop interrupts, then terminates, then kills, and publishes the finished MP4 from its hidden staging file by a
// rename. A finished take whose rename fails stays registered, its staging file named in the error, so a later stop
// can publish it. Work files live in a private folder of their own in the temporary folder. The operations hold one
// mutex except while they pause, so other operations run in between; a start reserves its simulator for its whole
// length.
// Every failure is a TarnwickMCPError.
#include "TarnwickCore/simulator/simulator_device.h"
#include "platform/subprocess/child_process.h"
#include "platform/subprocess/pinned_process.h"
#include "platform/util/iso8601.h"
#include "tarnwick_mcp/results/recording_records.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnwick {

// How the stop phases see and signal the wrapper and the recorder. Tests substitute one that never lets go.
class RecordingProcessProbe {
 public:
  virtual ~RecordingProcessProbe() = default;
  virtual bool isRunning(subprocess::ChildProcess& wrapper) { return wrapper.isRunning(); }
  virtual void signal(subprocess::ChildProcess& wrapper, int signal) { wrapper.sendSignal(signal); }
  virtual bool isAlive(const subprocess::PinnedProcess& recorder) { return recorder.isAlive(); }
  virtual void signal(const subprocess::PinnedProcess& recorder, int signal) { recorder.sendSignal(signal); }
};

struct VideoRecordingSettings {
  std::string shell = "/bin/sh";
  std::string script;                     // empty: recordingWrapperScript()
  std::string xcrunPath;                  // empty: the simctl client's
  std::filesystem::path temporaryFolder;  // empty: the system temporary folder
  double readyTimeout = 8.0;
  double readyCheckInterval = 0.1;
  double startupConfirmationPause = 0.25;
  double failedStartInterruptTimeout = 5.0;
  double failedStartTerminateTimeout = 2.0;
  double stopInterruptTimeout = 10.0;
  double stopTerminateTimeout = 5.0;
  double killTimeout = 2.0;
  double stopCheckInterval = 0.1;
  std::shared_ptr<RecordingProcessProbe> probe;  // null: the real processes
};

class VideoRecordingRegistry {
 public:
  explicit VideoRecordingRegistry(VideoRecordingSettings settings = {});
  // Stops every live recording through the three phases (tests; the shared registry is never destroyed).
  ~VideoRecordingRegistry();
  VideoRecordingRegistry(const VideoRecordingRegistry&) = delete;
  VideoRecordingRegistry& operator=(const VideoRecordingRegistry&) = delete;

  ActiveVideoRecordingsData listActiveRecordings();
  std::size_t activeRecordingCount();

  // `outputFile` is the MP4 destination; its folder is created, and a file already there is replaced only when a
  // finished recording is published.
  VideoRecordingStartedData startRecording(const SimulatorDevice& device, const std::filesystem::path& outputFile);
  VideoRecordingStoppedData stopRecording(const std::optional<std::string>& udid,
                                          const std::optional<std::string>& recordingId);

 private:
  struct Recording;
  struct WorkFiles;
  using Lock = std::unique_lock<std::mutex>;

  subprocess::PinnedProcess waitForRecordingReady(Lock& lock, subprocess::ChildProcess& wrapper,
                                                  const WorkFiles& files);
  bool stopRecordingProcess(Lock& lock, subprocess::ChildProcess& wrapper, const subprocess::PinnedProcess* child,
                            double interruptTimeout, double terminateTimeout);
  Recording& lookupRecording(const std::optional<std::string>& udid, const std::optional<std::string>& recordingId);
  void pause(Lock& lock, double seconds);

  VideoRecordingSettings settings_;
  std::mutex mutex_;
  std::condition_variable stopEnded_;
  std::map<std::string, std::unique_ptr<Recording>> recordings_;
  std::set<std::string> startingUDIDs_;
};

VideoRecordingRegistry& sharedVideoRecordingRegistry();

// The registry's lookup over its recordings' ids and udids in map order: the index of the match, or the
// "video_recording_not_found", "no_active_video_recordings" or "multiple_active_video_recordings" failure.
struct RecordingKey {
  std::string id;
  std::string udid;
};
std::size_t lookupRecordingIndex(const std::vector<RecordingKey>& keys, const std::optional<std::string>& udid,
                                 const std::optional<std::string>& recordingId);

// The listing of recordings given in map order, sorted by start (stable), elapsed times measured against `now`.
struct RecordingListing {
  std::string id;
  std::string rawVideoPath;
  SimulatorDevice device;
  Date startedAt;
};
ActiveVideoRecordingsData activeRecordingsData(std::vector<RecordingListing> recordings, Date now);

}  // namespace tarnwick
