/*
 * Starts, tracks and stops simulator screen recordings, each made by a shell wrapper process with
 * a recorder as its child. A start reserves the device, launches the wrapper, waits until the
 * recorder is confirmed and then registers a Recording; a stop ends both processes, checks the
 * staging file and renames it to the requested path. One mutex guards the registry, but pause
 * releases it during waits, so other calls can run in between. The reserved device ids and the
 * stopping flag protect a start or stop during those gaps.
 */
#include "tarnwick_mcp/video_tools/video_recording_registry.h"

#include "TarnwickCore/simulator/simctl_client.h"
#include "platform/util/cancellation.h"
#include "platform/util/no_destructor.h"
#include "platform/util/uuid.h"
#include "tarnwick_mcp/server/tool_error.h"
#include "tarnwick_mcp/video_tools/recorder_start_watch.h"
#include "tarnwick_mcp/video_tools/recording_files.h"
#include "tarnwick_mcp/video_tools/recording_wrapper.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace tarnwick {

namespace fs = std::filesystem;
using subprocess::ChildProcess;
using subprocess::PinnedProcess;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr const char* kWorkFilePrefix = "tarnwick-mcp-recording-";

// Negative settings count as zero, so a wait with such a timeout ends at once; 0.25 becomes 250
// milliseconds.
SteadyClock::duration seconds(double value) {
  return std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(std::max(0.0, value)));
}

// Works on wall-clock times, so the result is negative if the system clock was set back between
// the two.
double secondsBetween(Date from, Date to) { return std::chrono::duration<double>(to - from).count(); }

TarnwickMCPError outputDirectoryUnavailable(const fs::path& output, const std::string& description) {
  return TarnwickMCPError("output_directory_unavailable",
                          "Could not prepare video output path " + output.string() + ": " + description,
                          {"Pass output_dir or output_path in a writable local directory."}, false);
}

// What the recorder wrote to its log becomes the message when there is any; the fallback is used
// only for an empty log.
TarnwickMCPError startFailed(const std::string& logText, const char* fallback) {
  return TarnwickMCPError("video_recording_start_failed", logText.empty() ? std::string(fallback) : logText,
                          {"Make sure no other simulator recording is active.",
                           "If CoreSimulator says the recording slot is busy, stop the orphaned recording or reboot "
                           "the simulator."},
                          true);
}

// The message promises that the recording is still registered, so throw this only while its entry
// is in the map.
TarnwickMCPError stopTimedOut(const std::string& id) {
  return TarnwickMCPError(
      "video_recording_stop_timeout",
      "Timed out waiting for simctl to finalize the recording. The recording is still registered so "
      "stop_video_recording can be retried before starting another recording.",
      {"Retry stop_video_recording with recording_id=" + id + ".",
       "If the retry keeps timing out, reboot the simulator to release CoreSimulator's recording slot."},
      true);
}

// Tells the caller that the take is kept and can be published by another stop, so the recording
// must be back in the map before this is thrown.
TarnwickMCPError publishFailed(const std::string& outputPath, const fs::path& staging, const std::string& id,
                               const std::string& description) {
  return TarnwickMCPError(
      "output_directory_unavailable",
      "Could not publish the finished recording to " + outputPath + ": " + description +
          ". The finished video is kept at " + staging.string() + " and the recording stays registered.",
      {"Move what is at " + outputPath + " out of the way or make its folder writable, then retry "
       "stop_video_recording with recording_id=" + id + " to publish the kept video."},
      true);
}

std::string logOr(const std::string& logText, const char* fallback) {
  return logText.empty() ? std::string(fallback) : logText;
}

// Also used on folders: std::filesystem::remove deletes a folder only when it is empty, and a path
// that does not exist is not an error.
void removeIgnoringErrors(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Makes the staging file once to learn that the folder takes it, then removes it again: a recorder that never
// writes must leave no file behind.
std::optional<std::string> stagingProblem(const fs::path& staging) {
  const int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::generic_category().message(errno);
  ::close(fd);
  removeIgnoringErrors(staging);
  return std::nullopt;
}

}  // namespace

// Holds plain paths and deletes nothing by itself when destroyed. Copies can be passed around
// freely, but whoever ends a start or a recording has to call the remove functions.
struct VideoRecordingRegistry::WorkFiles {
  fs::path folder;  // private (0700), removed with its last file
  fs::path log, ready, pid;

  // The log goes last and takes the folder with it.
  void removeLog() const {
    removeIgnoringErrors(log);
    removeIgnoringErrors(folder);  // only when empty
  }
  // Ready and pid files matter only until the start has succeeded or failed. Calling this again
  // later does no harm.
  void removeStartFiles() const {
    removeIgnoringErrors(ready);
    removeIgnoringErrors(pid);
  }
};

// One registered recording with its two processes. startRecording fills it by position, so the
// order of the fields must match that initializer; the two flags come last and keep their defaults
// there.
struct VideoRecordingRegistry::Recording {
  std::string id;
  ChildProcess process;
  PinnedProcess recorder;
  fs::path outputFile;
  // The recorder writes here, in the folder of outputFile. The output path is touched only by the
  // final rename, so an unfinished take never appears under it.
  fs::path stagingFile;
  WorkFiles files;
  SimulatorDevice device;
  Date startedAt;
  std::unique_ptr<RecorderStartWatch> startWatch;
  // True while one call is ending the processes, which drops the lock in its pauses. Other stop
  // calls wait for it to clear, so the entry is not erased under the call that is working on it.
  bool stopping = false;
  bool finished = false;  // both processes gone and the take checked; only its publish is left
};

// Empty settings get their real values here. The probe must not stay null, because the start and
// stop code dereferences it without a check.
VideoRecordingRegistry::VideoRecordingRegistry(VideoRecordingSettings settings) : settings_(std::move(settings)) {
  if (settings_.script.empty()) settings_.script = recordingWrapperScript();
  if (settings_.xcrunPath.empty()) settings_.xcrunPath = SimctlClient().xcrunPath();
  if (!settings_.probe) settings_.probe = std::make_shared<RecordingProcessProbe>();
}

// Stops the remaining recordings one after another, each with the full escalation, and deletes
// their staging files. A video that was not stopped through stopRecording is therefore lost.
VideoRecordingRegistry::~VideoRecordingRegistry() {
  Lock lock(mutex_);
  for (auto& [id, recording] : recordings_) {
    if (recording->finished) continue;  // a finished take is never thrown away
    const bool gone = stopRecordingProcess(lock, recording->process, &recording->recorder,
                                           settings_.stopInterruptTimeout, settings_.stopTerminateTimeout);
    // The wrapper's owner kills it on destruction; the recorder has no owner but us.
    if (!gone) recording->recorder.sendSignal(SIGKILL);
    recording->files.removeStartFiles();
    recording->files.removeLog();
    removeIgnoringErrors(recording->stagingFile);
  }
}

// The caller must hold the lock and holds it again on return. In between, other calls may add or
// remove recordings, so iterators into the map must not be kept across a pause. A 0.5 s pause
// cancelled after 0.2 s still sleeps the other 0.3 s.
void VideoRecordingRegistry::pause(Lock& lock, double duration) {
  const auto until = SteadyClock::now() + seconds(duration);
  lock.unlock();
  // A cancelled call still pauses: the registry's waits carry on to their own deadlines.
  if (!sleepFor(seconds(duration))) std::this_thread::sleep_until(until);
  lock.lock();
}

// Takes one snapshot under the lock, with a single clock reading for all durations. Takes that
// only wait to be published are listed too.
ActiveVideoRecordingsData VideoRecordingRegistry::listActiveRecordings() {
  Lock lock(mutex_);
  const Date now = std::chrono::system_clock::now();
  std::vector<RecordingListing> listings;
  for (const auto& [id, recording] : recordings_) {
    listings.push_back({id, recording->outputFile.string(), recording->device, recording->startedAt});
  }
  return activeRecordingsData(std::move(listings), now);
}

// Leaves out starts that are still waiting for their recorder, because those are registered only
// once they are confirmed.
std::size_t VideoRecordingRegistry::activeRecordingCount() {
  Lock lock(mutex_);
  return recordings_.size();
}

// Runs in stages that each undo their own leftovers on failure: reserve the device, check the
// output folder, create the private work folder, launch the wrapper, wait for the recorder,
// register. Nothing is in recordings_ until the recorder is known to be alive.
VideoRecordingStartedData VideoRecordingRegistry::startRecording(const SimulatorDevice& device,
                                                                 const fs::path& outputFile) {
  Lock lock(mutex_);
  // A finished take whose publish failed still counts, so its device stays taken until a later
  // stop has published the video.
  const bool registered = std::any_of(recordings_.begin(), recordings_.end(),
                                      [&](const auto& entry) { return entry.second->device.udid == device.udid; });
  if (registered || startingUDIDs_.contains(device.udid)) {
    throw TarnwickMCPError("video_recording_already_active",
                           "A video recording is already active for " + device.name + ".",
                           {"Call stop_video_recording with udid=" + device.udid +
                            ", or call list_active_video_recordings."},
                           false);
  }
  // The simulator is taken from here to the end of the start, so two starts cannot both launch a recorder.
  startingUDIDs_.insert(device.udid);
  // Frees the device on each way out, including exceptions. It is declared after the lock and so
  // destroyed before it, which means the erase still happens under the mutex.
  struct Reservation {
    std::set<std::string>& udids;
    std::string udid;
    ~Reservation() { udids.erase(udid); }
  } reservation{startingUDIDs_, device.udid};

  std::error_code error;
  fs::create_directories(outputFile.parent_path(), error);
  if (error) throw outputDirectoryUnavailable(outputFile, error.message());
  // The final rename cannot replace a folder with a file, so this is refused before anything is
  // recorded rather than after.
  if (fs::is_directory(outputFile, error)) {
    throw outputDirectoryUnavailable(outputFile, std::generic_category().message(EISDIR));
  }

  const std::string id = UUID::random().uuidString();
  // Taken before the launch, so durations counted from here include the time the recorder needs to
  // start.
  const Date startedAt = std::chrono::system_clock::now();
  // The id keeps names apart, and sharing the output's folder lets the later rename publish the
  // file without copying it.
  const fs::path staging = outputFile.parent_path() / (".tarnwick-recording-" + id + ".mp4");
  if (const auto problem = stagingProblem(staging)) throw outputDirectoryUnavailable(outputFile, *problem);

  const fs::path temporary = settings_.temporaryFolder.empty() ? fs::temp_directory_path(error)
                                                               : settings_.temporaryFolder;
  std::string pattern = (temporary / (std::string(kWorkFilePrefix) + "XXXXXX")).string();
  // mkdtemp replaces the X characters in the string itself, so the pattern holds the real folder
  // name afterwards.
  if (!::mkdtemp(pattern.data())) {
    throw outputDirectoryUnavailable(outputFile, std::generic_category().message(errno));
  }
  WorkFiles files;
  files.folder = pattern;
  const std::string stem = kWorkFilePrefix + id;
  files.log = files.folder / (stem + ".stderr");
  files.ready = files.folder / (stem + ".ready");
  files.pid = files.folder / (stem + ".pid");

  subprocess::SpawnOptions options;
  options.executable = settings_.shell;
  options.arguments = {"-c", settings_.script};
  // The script gets its paths and ids as environment variables and not as text pasted into the
  // command, so spaces or quotes in a path need no escaping.
  options.environment = {
      {"TARNWICK_MCP_PID", std::to_string(::getpid())},
      {"SIMCTL_UDID", device.udid},
      {"SIMCTL_OUTPUT", staging.string()},
      {"SIMCTL_STDERR", files.log.string()},
      {"SIMCTL_READY", files.ready.string()},
      {"SIMCTL_PID", files.pid.string()},
      {"SIMCTL_XCRUN", settings_.xcrunPath},
      {"SIMCTL_DESTINATION", outputFile.string()},
  };
  options.standardOutput = subprocess::Output::discard;
  options.standardError = subprocess::Output::discard;
  // Ctrl-C in a terminal signals the whole foreground process group; in a group of its own the
  // wrapper is not interrupted together with the server.
  options.ownProcessGroup = true;

  std::optional<ChildProcess> wrapper;
  try {
    wrapper.emplace(options);
  } catch (const subprocess::SpawnError& e) {
    // No process has run yet, so the folder is still empty and can be removed directly.
    removeIgnoringErrors(files.folder);
    throw TarnwickMCPError("video_recording_launch_failed",
                           "Could not launch simctl recordVideo: " + e.code().message(),
                           {"Run health_check, verify the simulator is booted, and retry."}, false);
  }

  // Watched from the launch: a recorder may say it started only after the ready wait.
  auto startWatch = std::make_unique<RecorderStartWatch>(files.log);
  std::optional<PinnedProcess> recorder;
  try {
    // The wait drops the lock in its pauses. Starts for other devices can go ahead meanwhile,
    // while one for this device is refused by the reservation.
    recorder.emplace(waitForRecordingReady(lock, *wrapper, files));
  } catch (...) {
    files.removeStartFiles();
    removeIgnoringErrors(files.folder);  // kept while it holds the log
    removeIgnoringErrors(staging);
    throw;
  }

  auto recording = std::make_unique<Recording>(Recording{id, std::move(*wrapper), std::move(*recorder), outputFile,
                                                         staging, files, device, startedAt,
                                                         std::move(startWatch)});
  // Registered before the lock is released, so there is no moment at which the device is neither
  // reserved nor recorded.
  recordings_.emplace(id, std::move(recording));
  files.removeStartFiles();

  VideoRecordingStartedData data;
  data.recordingId = id;
  data.rawVideoPath = outputFile.string();
  data.simulator = device.name;
  data.udid = device.udid;
  data.startedAt = iso8601::textWithFractionalSeconds(startedAt);
  data.command = videoRecordingCommand(device.udid, data.rawVideoPath);
  return data;
}

// Polls until the ready file appears, the wrapper exits or the deadline passes. It returns the
// recorder pinned as a live child of the wrapper and throws in all other cases, so the caller
// never gets a recorder that was not confirmed.
PinnedProcess VideoRecordingRegistry::waitForRecordingReady(Lock& lock, ChildProcess& wrapper,
                                                            const WorkFiles& files) {
  const auto deadline = SteadyClock::now() + seconds(settings_.readyTimeout);
  // The recorder is escalated along with the wrapper when the pid file names a live child of it: a recorder that
  // ignores the wrapper's interrupt must not outlive a killed wrapper.
  auto stopWrapper = [&] {
    std::optional<PinnedProcess> recorder;
    if (const auto pid = readProcessID(files.pid)) recorder = PinnedProcess::pinChildOf(*pid, wrapper.pid());
    stopRecordingProcess(lock, wrapper, recorder ? &*recorder : nullptr, settings_.failedStartInterruptTimeout,
                         settings_.failedStartTerminateTimeout);
  };
  while (SteadyClock::now() < deadline) {
    std::error_code error;
    if (fs::exists(files.ready, error)) {
      // A ready file alone is not enough: the recorder may fail just after writing it, so wrapper
      // and recorder are checked again after a short pause.
      pause(lock, settings_.startupConfirmationPause);
      if (settings_.probe->isRunning(wrapper)) {
        // Only a live child of the wrapper counts: never a number that could name anyone else.
        if (const auto pid = readProcessID(files.pid)) {
          if (auto pinned = PinnedProcess::pinChildOf(*pid, wrapper.pid()); pinned && pinned->isAlive()) {
            return std::move(*pinned);
          }
        }
      }
      stopWrapper();
      throw startFailed(recordingLogText(files.log), "simctl recordVideo exited after its startup check.");
    }
    // Reached only without a ready file. A wrapper that wrote the file and then exited is handled
    // above and gets the other message.
    if (settings_.probe->isRunning(wrapper)) {
      pause(lock, settings_.readyCheckInterval);
      continue;
    }
    throw startFailed(recordingLogText(files.log), "simctl recordVideo exited before recording became ready.");
  }
  stopWrapper();
  throw startFailed(recordingLogText(files.log), "Timed out waiting for simctl recordVideo to become ready.");
}

// Escalates from SIGINT to SIGTERM to SIGKILL and goes on only while a process is still there.
// True means both are gone; if neither was running, no signal is sent and it returns at once. A
// null child leaves only the wrapper to watch. The lock must be held and is dropped during the
// waits.
bool VideoRecordingRegistry::stopRecordingProcess(Lock& lock, ChildProcess& wrapper, const PinnedProcess* child,
                                                  double interruptTimeout, double terminateTimeout) {
  RecordingProcessProbe& probe = *settings_.probe;
  // These ask the probe afresh each time, because either process can end between two signals.
  auto wrapperRunning = [&] { return probe.isRunning(wrapper); };
  auto childAlive = [&] { return child && probe.isAlive(*child); };
  auto busy = [&] { return wrapperRunning() || childAlive(); };
  auto waitWhileBusy = [&](double timeout) {
    const auto deadline = SteadyClock::now() + seconds(timeout);
    while (busy() && SteadyClock::now() < deadline) pause(lock, settings_.stopCheckInterval);
  };

  if (busy()) {
    if (wrapperRunning()) {
      // Only one process is signalled here, since a direct signal as well would interrupt the
      // recorder twice. It gets its own only when the wrapper is already gone.
      probe.signal(wrapper, SIGINT);  // the wrapper forwards it to the recorder
    } else if (childAlive()) {
      probe.signal(*child, SIGINT);
    }
    waitWhileBusy(interruptTimeout);
  }
  if (busy()) {
    if (wrapperRunning()) probe.signal(wrapper, SIGTERM);
    if (childAlive()) probe.signal(*child, SIGTERM);
    waitWhileBusy(terminateTimeout);
  }
  if (busy()) {
    // SIGKILL cannot be caught, so a recorder ended this way may leave its file unfinished;
    // stopRecording checks for that before publishing.
    if (wrapperRunning()) probe.signal(wrapper, SIGKILL);
    if (childAlive()) probe.signal(*child, SIGKILL);
    waitWhileBusy(settings_.killTimeout);
  }
  return !busy();
}

// Fills both vectors in the same loop, so an index found in the keys fits the recordings as well.
// The reference stays valid only until that entry is erased.
VideoRecordingRegistry::Recording& VideoRecordingRegistry::lookupRecording(
    const std::optional<std::string>& udid, const std::optional<std::string>& recordingId) {
  std::vector<RecordingKey> keys;
  std::vector<Recording*> inOrder;
  for (auto& [id, recording] : recordings_) {
    keys.push_back({id, recording->device.udid});
    inOrder.push_back(recording.get());
  }
  return *inOrder[lookupRecordingIndex(keys, udid, recordingId)];
}

// Ends the processes first, then takes the recording out of the registry, and only then judges the
// file. A timeout leaves it registered for another try, as does a failed rename, while a missing,
// empty or unfinished video ends it for good.
VideoRecordingStoppedData VideoRecordingRegistry::stopRecording(const std::optional<std::string>& udid,
                                                                const std::optional<std::string>& recordingId) {
  Lock lock(mutex_);
  // A recording another call is stopping: wait for that stop, then answer by the lookup rules. That stop ends
  // within its phases; the deadline only guards against waiting forever.
  const auto waitLimit = SteadyClock::now() + seconds(settings_.stopInterruptTimeout + settings_.stopTerminateTimeout +
                                                      settings_.killTimeout + 10.0);
  Recording* recording = &lookupRecording(udid, recordingId);
  while (recording->stopping) {
    if (stopEnded_.wait_until(lock, waitLimit) == std::cv_status::timeout) throw stopTimedOut(recording->id);
    // Looked up again because the other stop may have erased the entry, which would leave the old
    // pointer dangling. If it is gone, the lookup throws its usual error.
    recording = &lookupRecording(udid, recordingId);
  }

  recording->stopping = true;
  const bool gone = stopRecordingProcess(lock, recording->process, &recording->recorder,
                                         settings_.stopInterruptTimeout, settings_.stopTerminateTimeout);
  recording->stopping = false;
  // The lock stays held from here until this call returns or throws, so woken calls see the
  // registry only after the entry has been erased or put back.
  stopEnded_.notify_all();
  if (!gone) throw stopTimedOut(recording->id);

  // Has to come before removeLog, which deletes the log this watch was created on.
  recording->startWatch->finish();
  // Ownership moves out of the map first, so the entry can be erased while the recording is still
  // needed below.
  std::unique_ptr<Recording> ended = std::move(recordings_.at(recording->id));
  recordings_.erase(ended->id);
  // Read into memory before the log is deleted, because the errors below quote it.
  const std::string logText = recordingLogText(ended->files.log);
  ended->files.removeLog();

  const std::string outputPath = ended->outputFile.string();
  std::error_code error;
  if (!fs::exists(ended->stagingFile, error)) {
    throw TarnwickMCPError("video_output_missing",
                           "simctl stopped, but no video file was written at " + outputPath + ".",
                           {logOr(logText, "Retry the recording after the simulator is fully settled.")}, true);
  }
  if (fileSizeBytes(ended->stagingFile).value_or(0) <= 0) {
    removeIgnoringErrors(ended->stagingFile);
    throw TarnwickMCPError("video_output_empty", "simctl wrote an empty video file at " + outputPath + ".",
                           {logOr(logText, "Retry with a slightly longer simulator flow.")}, true);
  }
  // Checked on the staging file, so a broken take is deleted without having replaced an older
  // video at the output path.
  if (!isFinishedMP4(ended->stagingFile)) {
    removeIgnoringErrors(ended->stagingFile);
    throw TarnwickMCPError("video_output_incomplete",
                           "simctl stopped, but the video file at " + outputPath + " is not a finished MP4.",
                           {logOr(logText, "Retry the recording and end it with stop_video_recording.")}, true);
  }
  fs::rename(ended->stagingFile, ended->outputFile, error);
  if (error) {
    // The take is finished and must stay reachable: registered again, so another stop can publish it.
    const std::string id = ended->id;
    const fs::path staging = ended->stagingFile;
    ended->finished = true;
    // Registered under the same id, with both values the error needs copied before the move. The
    // next stop finds no process running, sends no signal, repeats the file checks and tries the
    // rename again. The finished flag keeps the destructor from deleting the video.
    recordings_.emplace(id, std::move(ended));
    throw publishFailed(outputPath, staging, id, error.message());
  }

  const Date stoppedAt = std::chrono::system_clock::now();
  VideoRecordingStoppedData data;
  data.recordingId = ended->id;
  data.rawVideoPath = outputPath;
  data.simulator = ended->device.name;
  data.udid = ended->device.udid;
  data.startedAt = iso8601::textWithFractionalSeconds(ended->startedAt);
  data.stoppedAt = iso8601::textWithFractionalSeconds(stoppedAt);
  // Wall time from before the launch until after the publish, so it can be longer than the video
  // itself.
  data.duration = secondsBetween(ended->startedAt, stoppedAt);
  data.fileSizeBytes = fileSizeBytes(ended->outputFile).value_or(0);
  data.recorderStartedAt = ended->startWatch->startedAt();
  return data;
}

// Never destroyed: at exit a destroyed registry would kill the wrappers, which must instead notice the server is
// gone and finish their files.
VideoRecordingRegistry& sharedVideoRecordingRegistry() {
  static NoDestructor<VideoRecordingRegistry> registry;
  return *registry;
}

// A recording id wins over a udid: with both given, the udid is not looked at, even if it belongs
// to another recording. With neither, the choice must be unambiguous, so exactly one recording has
// to be active. Throws when nothing fits, so a returned index is valid for keys.
std::size_t lookupRecordingIndex(const std::vector<RecordingKey>& keys, const std::optional<std::string>& udid,
                                 const std::optional<std::string>& recordingId) {
  const char* listSuggestion = "Call list_active_video_recordings to see active recordings.";
  if (recordingId) {
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i].id == *recordingId) return i;
    throw TarnwickMCPError("video_recording_not_found",
                           "No active video recording matched recording_id=" + *recordingId + ".", {listSuggestion},
                           false);
  }
  if (udid) {
    // The first match is enough for the registry's own keys, as startRecording refuses a second
    // recording on the same device.
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i].udid == *udid) return i;
    throw TarnwickMCPError("video_recording_not_found", "No active video recording matched udid=" + *udid + ".",
                           {listSuggestion}, false);
  }
  if (keys.empty()) {
    throw TarnwickMCPError("no_active_video_recordings", "No active Tarnwick MCP video recordings.",
                           {"Call start_video_recording first, then drive the simulator flow."}, false);
  }
  if (keys.size() > 1) {
    throw TarnwickMCPError("multiple_active_video_recordings", "Multiple video recordings are active.",
                           {"Call list_active_video_recordings and pass recording_id or udid to "
                            "stop_video_recording."},
                           false);
  }
  return 0;
}

// Lists the oldest recording first and keeps the given order for equal start times. Durations
// count up to the one time passed in: a start at 10:00:00 seen at 10:00:05 gives 5 seconds.
ActiveVideoRecordingsData activeRecordingsData(std::vector<RecordingListing> recordings, Date now) {
  std::stable_sort(recordings.begin(), recordings.end(),
                   [](const RecordingListing& a, const RecordingListing& b) { return a.startedAt < b.startedAt; });
  ActiveVideoRecordingsData data;
  for (const auto& r : recordings) {
    data.recordings.push_back({r.id, r.rawVideoPath, r.device.name, r.device.udid,
                               iso8601::textWithFractionalSeconds(r.startedAt), secondsBetween(r.startedAt, now)});
  }
  data.count = static_cast<std::int64_t>(data.recordings.size());
  return data;
}

}  // namespace tarnwick
