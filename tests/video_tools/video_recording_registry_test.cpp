// The recording registry with real wrappers and the stand-in recorder: a healthy start, list and stop, and every
// way a recorder or wrapper can fail, each ending in a clear error, a consistent registry, no work file and no
// process left behind.
#include "tarnwick_mcp/video_tools/video_recording_registry.h"

#include "helpers/polling.h"
#include "helpers/scratch_folder.h"
#include "helpers/stand_in_xcrun.h"
#include "helpers/video_probe.h"
#include "platform/util/uuid.h"
#include "simulator/simulator_fixtures.h"
#include "tarnwick_mcp/server/tool_error.h"
#include "tarnwick_mcp/video_tools/recording_files.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fixtures::ScratchFolder;
using json::Json;

// Runs the operation and hands back the TarnwickMCPError it threw, so a test can check code,
// message, suggestions and retryable one by one. If nothing is thrown, the test is marked failed
// but goes on: the returned code "none" then fails the caller's comparison too. An exception of
// another type is not caught here.
template <class Operation>
TarnwickMCPError failureOf(Operation&& operation) {
  try {
    operation();
  } catch (const TarnwickMCPError& e) {
    return e;
  }
  ADD_FAILURE() << "expected a failure";
  return TarnwickMCPError("none", "none");
}

struct RecordingWorld {
  StandInXcrun xcrun;
  ScratchFolder movies{"tarnwick-movies-"};
  ScratchFolder temporary{"tarnwick-recording-tmp-"};
  SimulatorDevice device{kUDID1, "iPhone 16 Pro", "Booted", "iOS 18.2", {}, {}};

  RecordingWorld() { xcrun.setDevices({{kUDID1, "iPhone 16 Pro", "Booted"}}); }

  VideoRecordingSettings settings() const {
    VideoRecordingSettings s;
    s.xcrunPath = xcrun.executable();
    s.temporaryFolder = temporary.path();
    return s;
  }

  // Everything in the temporary folder, one level down included.
  std::vector<fs::path> workFiles() const {
    // Folders count as entries too: one recording's private folder with its log inside gives 2.
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(temporary.path())) found.push_back(entry.path());
    return found;
  }
  std::vector<fs::path> movieFolderEntries() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(movies.path())) found.push_back(entry.path());
    return found;
  }
  std::optional<fs::path> logFileOf(const std::string& id) const {
    // Compares the whole file name, so the log of another recording never matches. The result is
    // empty both before the log exists and after a stop has removed it.
    for (const auto& path : workFiles())
      if (path.filename() == "tarnwick-mcp-recording-" + id + ".stderr") return path;
    return std::nullopt;
  }
  // Spells out the name the recorder is told to write to, in the same folder as the destination.
  // It holds only for recordings whose output lies directly in movies.
  fs::path stagingFileOf(const std::string& id) const { return movies / (".tarnwick-recording-" + id + ".mp4"); }

  std::vector<Json> recorderRuns() const {
    std::vector<Json> runs;
    for (const auto& entry : xcrun.logEntries()) {
      const auto argv = entry["argv"].get<std::vector<std::string>>();
      if (std::find(argv.begin(), argv.end(), "recordVideo") != argv.end()) runs.push_back(entry);
    }
    return runs;
  }

  // No recorder the stand-in logged, nor its wrapper, is left.
  void expectNoProcessLeft() const {
    for (const auto& run : recorderRuns()) {
      const pid_t pid = run["pid"].get<pid_t>(), wrapper = run["ppid"].get<pid_t>();
      EXPECT_TRUE(eventually([&] { return processGone(pid); })) << "recorder " << pid;
      EXPECT_TRUE(eventually([&] { return processGone(wrapper); })) << "wrapper " << wrapper;
    }
  }

  // Polls the log until it contains the line and returns the text last read. A timeout is not
  // reported as a failure here; the later checks of a test have to show it.
  std::string waitForLogLine(const std::string& id, const std::string& line) const {
    std::string text;
    eventually([&] {
      // Looked up again on each round, since the log may not exist yet when the wait begins.
      const auto log = logFileOf(id);
      text = log ? recordingLogText(*log) : "";
      return text.find(line) != std::string::npos;
    });
    return text;
  }

  // A staging file that does not exist yet counts as size 0, so this waits for both its creation
  // and its first bytes. Tests that expect a playable file call it before the stop, because an
  // earlier interrupt would reach a recorder that is not yet listening.
  void waitForStagedBytes(const std::string& id) const {
    EXPECT_TRUE(eventually([&] { return fileSizeBytes(stagingFileOf(id)).value_or(0) > 0; }));
  }
};

TEST(VideoRecordingRegistry, StartListStopGivesAFinishedH264File) {
  RecordingWorld world;
  const fs::path output = world.movies / "take.mp4";
  fixtures::writeFile(output, "an older take");  // replaced only by a finished recording
  VideoRecordingRegistry registry(world.settings());

  const auto started = registry.startRecording(world.device, output);
  EXPECT_TRUE(UUID::parse(started.recordingId));
  // Parsing the id and printing it again must give the same text, so the id is already in the form
  // uuidString writes, letter case included.
  EXPECT_EQ(started.recordingId, UUID::parse(started.recordingId)->uuidString());
  EXPECT_EQ(started.rawVideoPath, output.string());
  EXPECT_EQ(started.simulator, "iPhone 16 Pro");
  EXPECT_EQ(started.udid, kUDID1);
  EXPECT_EQ(started.command, videoRecordingCommand(kUDID1, output.string()));
  // The first 19 characters are the date and time down to the second:
  // "2025-01-02T03:04:05.678+01:00" becomes "2025-01-02T03:04:05Z". The check therefore does not
  // depend on fractions or on the zone that follows.
  EXPECT_TRUE(iso8601::parse(started.startedAt.substr(0, 19) + "Z")) << started.startedAt;
  // Starting must not touch a file already at the destination, since the new take goes to the
  // staging file until it is finished.
  EXPECT_EQ(fixtures::readFile(output), "an older take");

  // While it runs: one private folder holding only the log; the recorder writes beside the destination.
  const auto work = world.workFiles();
  // The two entries are the private folder and the log, so the pid file written during startup is
  // already gone when the start returns.
  ASSERT_EQ(work.size(), 2u);
  const auto log = world.logFileOf(started.recordingId);
  ASSERT_TRUE(log);
  // The mask leaves the nine rwx bits, which must be exactly 0700: no access for group or others.
  EXPECT_EQ((fs::status(log->parent_path()).permissions() & fs::perms::all), fs::perms::owner_all);

  const auto listed = registry.listActiveRecordings();
  ASSERT_EQ(listed.count, 1);
  EXPECT_EQ(listed.recordings[0].recordingId, started.recordingId);
  EXPECT_EQ(listed.recordings[0].rawVideoPath, output.string());
  EXPECT_EQ(listed.recordings[0].startedAt, started.startedAt);
  EXPECT_GE(listed.recordings[0].elapsedSeconds, 0.0);
  EXPECT_EQ(registry.activeRecordingCount(), 1u);

  world.waitForStagedBytes(started.recordingId);
  std::this_thread::sleep_for(300ms);  // a few more frames
  // With neither a udid nor a recording id, the stop picks the one active recording.
  const auto stopped = registry.stopRecording(std::nullopt, std::nullopt);
  EXPECT_EQ(stopped.recordingId, started.recordingId);
  EXPECT_EQ(stopped.rawVideoPath, output.string());
  EXPECT_EQ(stopped.startedAt, started.startedAt);
  EXPECT_GE(stopped.duration, 0.0);
  EXPECT_EQ(stopped.fileSizeBytes, fileSizeBytes(output));

  const auto facts = probeVideo(output.string());
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->codec, AV_CODEC_ID_H264);
  EXPECT_GT(facts->frames, 0);

  EXPECT_TRUE(world.workFiles().empty());
  // The destination is the only entry left, so the hidden staging file has gone and the older take
  // was replaced, not kept beside the new one.
  EXPECT_EQ(world.movieFolderEntries(), std::vector<fs::path>{output});
  EXPECT_EQ(registry.listActiveRecordings().count, 0);

  // The recorder ran once, with stdin from /dev/null and SIGINT and SIGQUIT at their defaults.
  const auto runs = world.recorderRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0]["stdinIsDevNull"].get<bool>());
  // The mask is hexadecimal and signal n sits at bit n - 1: SIGINT (2) is 0x2 and SIGQUIT (3) is
  // 0x4, so 0x6 is tested. A shell without job control starts background commands with both
  // ignored, and an ignored signal stays ignored across exec; such a recorder could not be
  // interrupted into finishing its file.
  const auto ignored = std::stoull(runs[0]["sigIgn"].get<std::string>(), nullptr, 16);
  EXPECT_EQ(ignored & ((1ull << (SIGINT - 1)) | (1ull << (SIGQUIT - 1))), 0u) << runs[0].dump();
  const auto argv = runs[0]["argv"].get<std::vector<std::string>>();
  // The recorder is given the staging path, while the command reported to the caller names the
  // final output.
  EXPECT_EQ(argv, (std::vector<std::string>{"simctl", "io", kUDID1, "recordVideo", "--codec=h264",
                                            world.stagingFileOf(started.recordingId).string()}));
  world.expectNoProcessLeft();

  // A finished stop unregisters the recording, so its id is unknown from then on.
  EXPECT_EQ(failureOf([&] { registry.stopRecording(std::nullopt, started.recordingId); }).code,
            "video_recording_not_found");
}

// The stop tells when the recorder said it started, on the monotonic clock: after the start was asked for, and a
// recorder that is slow to start says so that much later; that moment is second 0 of the raw video.
TEST(VideoRecordingRegistry, TheStopTellsWhenTheRecorderStarted) {
  for (const double delay : {0.0, 1.0}) {
    SCOPED_TRACE(delay);
    RecordingWorld world;
    world.xcrun.setFault("io recordVideo", {.delaySeconds = delay});
    VideoRecordingRegistry registry(world.settings());
    const auto asked = std::chrono::steady_clock::now();
    const auto started = registry.startRecording(world.device, world.movies / "take.mp4");
    // The start does not wait for the recorder's own message: a recorder delayed by far longer
    // still starts successfully in RecorderFaults. Without this wait the slow round could stop
    // before there is a moment to report.
    world.waitForLogLine(started.recordingId, "Recording started");
    const auto stopped = registry.stopRecording(std::nullopt, started.recordingId);
    const auto done = std::chrono::steady_clock::now();
    ASSERT_TRUE(stopped.recorderStartedAt);
    // In the round with delay 1.0 the reported moment must lie at least one second after the
    // request, so the time of the start call itself would not pass.
    EXPECT_GE(*stopped.recorderStartedAt - asked, std::chrono::duration<double>(delay));
    EXPECT_LE(*stopped.recorderStartedAt, done);
    world.expectNoProcessLeft();
  }
}

TEST(VideoRecordingRegistry, OneRecordingPerSimulatorEvenWhileStarting) {
  RecordingWorld world;
  VideoRecordingRegistry registry(world.settings());
  std::atomic<int> started{0};
  // Written by the winning thread under the mutex and read only after both joins.
  std::string startedId;
  std::vector<std::string> refusals;
  std::mutex refusalsMutex;
  // Runs on both threads, so it catches the refusal itself; an exception leaving a thread function
  // would end the whole test program. Code, message and first suggestion are joined into one
  // string so a single comparison covers all three.
  auto start = [&](const char* name) {
    try {
      const auto data = registry.startRecording(world.device, world.movies / name);
      std::lock_guard lock(refusalsMutex);
      startedId = data.recordingId;
      ++started;
    } catch (const TarnwickMCPError& e) {
      std::lock_guard lock(refusalsMutex);
      refusals.push_back(e.code + ": " + e.message + " | " + e.suggestions.at(0));
    }
  };
  std::thread first(start, "a.mp4"), second(start, "b.mp4");
  first.join();
  second.join();
  // Either thread may win. The other must be refused even if the winner is still starting, so the
  // simulator has to be claimed before the recorder is confirmed.
  EXPECT_EQ(started, 1);
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0], std::string("video_recording_already_active: A video recording is already active for "
                                     "iPhone 16 Pro. | Call stop_video_recording with udid=") +
                             kUDID1 + ", or call list_active_video_recordings.");
  // The refused start was turned away before it launched a recorder.
  EXPECT_EQ(world.recorderRuns().size(), 1u);

  // And once registered.
  EXPECT_EQ(failureOf([&] { registry.startRecording(world.device, world.movies / "c.mp4"); }).code,
            "video_recording_already_active");
  EXPECT_EQ(world.recorderRuns().size(), 1u);
  EXPECT_EQ(registry.activeRecordingCount(), 1u);
  world.waitForStagedBytes(startedId);  // the recorder listens for SIGINT once it writes
  // Stops by udid alone, the way the refusal's suggestion tells the caller to.
  registry.stopRecording(kUDID1, std::nullopt);
  world.expectNoProcessLeft();
}

TEST(VideoRecordingRegistry, AStopOfARecordingBeingStoppedWaitsForIt) {
  RecordingWorld world;
  VideoRecordingRegistry registry(world.settings());
  const auto started = registry.startRecording(world.device, world.movies / "take.mp4");
  world.waitForStagedBytes(started.recordingId);
  std::atomic<int> stopped{0};
  std::vector<std::string> refusals;
  std::mutex refusalsMutex;
  // Both threads stop the same id. The one that comes second must wait for the first to finish and
  // then find nothing registered: neither a second success nor a timeout is accepted.
  auto stop = [&] {
    try {
      registry.stopRecording(std::nullopt, started.recordingId);
      ++stopped;
    } catch (const TarnwickMCPError& e) {
      std::lock_guard lock(refusalsMutex);
      refusals.push_back(e.code);
    }
  };
  std::thread first(stop), second(stop);
  first.join();
  second.join();
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(refusals, std::vector<std::string>{"video_recording_not_found"});
  EXPECT_TRUE(probeVideo((world.movies / "take.mp4").string()));
  world.expectNoProcessLeft();
}

// Lets the registry look at the wrapper only once the recorder it started (named by its pid file) has ended: a
// recorder that fails is then gone by the start's check, however slowly a busy machine ran it.
class RecorderEndsFirstProbe : public RecordingProcessProbe {
 public:
  explicit RecorderEndsFirstProbe(fs::path temporary) : temporary_(std::move(temporary)) {}

  // The wait happens before the registry gets its first answer. Once the recorder has ended,
  // ended_ stays true and later calls go straight to the real check.
  bool isRunning(subprocess::ChildProcess& wrapper) override {
    if (!ended_) {
      ended_ = eventually([&] {
        const auto pid = recorderPid();
        // No pid yet counts as not ended, so polling also covers the time before the wrapper has
        // written the pid file.
        return pid && processGone(*pid);
      });
      EXPECT_TRUE(ended_) << "the recorder never ended";
    }
    return RecordingProcessProbe::isRunning(wrapper);
  }

 private:
  std::optional<pid_t> recorderPid() const {
    std::error_code error;
    // With an error code, a folder that cannot be opened gives an empty walk instead of an
    // exception, and the caller just polls again.
    for (const auto& entry : fs::recursive_directory_iterator(temporary_, error)) {
      if (entry.path().extension() != ".pid") continue;
      const std::string text = fixtures::readFile(entry.path());
      // Without the closing newline the number may be cut short: "12" read from a half-written
      // "1234" would make the probe wait for the wrong process.
      if (text.ends_with("\n")) return readProcessID(entry.path());  // written whole
    }
    return std::nullopt;
  }

  fs::path temporary_;
  bool ended_ = false;
};

// Starts that fail: each gives its code and message, registers nothing and leaves no process; only the log of a
// recorder that ran stays.
TEST(VideoRecordingRegistry, FailedStarts) {
  // A live process that belongs to the test but not to any recording. One case puts its pid in the
  // pid file, and it must still be running after all cases, so its sleep has to outlast them.
  subprocess::SpawnOptions unrelatedOptions;
  unrelatedOptions.executable = "/bin/sleep";
  unrelatedOptions.arguments = {"60"};
  subprocess::ChildProcess unrelated(unrelatedOptions);

  // Stands in for the wrapper's own script. It writes the pid file before the ready file, so the
  // pid text is in place once ready is seen, and then stays alive as sleep, which leaves the pid
  // text as the only cause of failure.
  const std::string readyWithPid = R"(printf '%s\n' "$PID_TEXT" >"$SIMCTL_PID"; printf 'ready\n' >"$SIMCTL_READY"; exec sleep 30)";
  struct Case {
    const char* name;
    std::function<void(RecordingWorld&, VideoRecordingSettings&)> setUp;
    std::string code;
    std::string message;  // exact, or the end of the message when endsWith
    bool endsWith = false;
    bool logKept = false;
  };
  // Puts the assignment in front of the script, so withPid("1") begins with PID_TEXT='1'. These
  // pids must be refused, not just fail to match: to kill, -1 means every process the caller may
  // signal, and getpid() is the process that runs the registry. The returned function refers to
  // readyWithPid, so it must not outlive this test.
  auto withPid = [&](std::string pidText) {
    return [&, pidText](RecordingWorld&, VideoRecordingSettings& s) {
      s.script = "PID_TEXT='" + pidText + "'\n" + readyWithPid;
    };
  };
  const Case cases[] = {
      {"recorder exits at once",
       [](RecordingWorld& w, VideoRecordingSettings& s) {
         // The expected message is the recorder's error output followed by the wrapper's own line,
         // which repeats exit status 3 as rc=3.
         w.xcrun.setFault("io recordVideo", {.exitStatus = 3, .standardError = "Recording slot busy\n"});
         s.probe = std::make_shared<RecorderEndsFirstProbe>(w.temporary.path());
       },
       "video_recording_start_failed", "Recording slot busy\n[wrapper] simctl exited in fast-fail window rc=3", false,
       true},
      // Past the wrapper's window but before the start is confirmed: still a failed start, told as one.
      {"recorder fails after the wrapper's window",
       [](RecordingWorld& w, VideoRecordingSettings& s) {
         // The wrapper reports ready after 0.75 s and the registry looks 0.25 s later, so a
         // recorder failing after 2 s would normally get past the start. The probe holds that look
         // back until the recorder has gone.
         w.xcrun.setFault("io recordVideo",
                          {.exitStatus = 3, .standardError = "Recording slot busy\n", .delaySeconds = 2.0});
         s.probe = std::make_shared<RecorderEndsFirstProbe>(w.temporary.path());
       },
       "video_recording_start_failed", "Recording slot busy\n[wrapper] simctl exited in fast-fail window rc=3", false,
       true},
      {"xcrun missing",
       [](RecordingWorld& w, VideoRecordingSettings& s) {
         // A shell reports status 127 for a command it cannot find. The text before the wrapper's
         // line is worded by the shell, so only the end of the message is compared.
         s.xcrunPath = (w.temporary / "no-such-xcrun").string();
         s.probe = std::make_shared<RecorderEndsFirstProbe>(w.temporary.path());
       },
       "video_recording_start_failed", "\n[wrapper] simctl exited in fast-fail window rc=127", true, true},
      {"ready file never written",
       [](RecordingWorld&, VideoRecordingSettings& s) {
         // Sleeps well beyond the 1 s ready timeout, so the start fails by timing out and not
         // because the wrapper ended.
         s.script = "exec sleep 30";
         s.readyTimeout = 1.0;
       },
       "video_recording_start_failed", "Timed out waiting for simctl recordVideo to become ready."},
      {"wrapper ends before ready", [](RecordingWorld&, VideoRecordingSettings& s) { s.script = "exit 4"; },
       "video_recording_start_failed", "simctl recordVideo exited before recording became ready."},
      {"empty pid file", withPid(""), "video_recording_start_failed",
       "simctl recordVideo exited after its startup check."},
      {"pid file of every process", withPid("-1"), "video_recording_start_failed",
       "simctl recordVideo exited after its startup check."},
      {"pid file of init", withPid("1"), "video_recording_start_failed",
       "simctl recordVideo exited after its startup check."},
      {"pid file of the server", withPid(std::to_string(::getpid())), "video_recording_start_failed",
       "simctl recordVideo exited after its startup check."},
      {"pid file of an unrelated process", withPid(std::to_string(unrelated.pid())), "video_recording_start_failed",
       "simctl recordVideo exited after its startup check."},
      {"missing shell", [](RecordingWorld&, VideoRecordingSettings& s) { s.shell = "/nonexistent/sh"; },
       "video_recording_launch_failed", "Could not launch simctl recordVideo: No such file or directory"},
      {"output folder cannot be made",
       [](RecordingWorld& w, VideoRecordingSettings&) { fixtures::writeFile(w.movies / "file", "x"); },
       "output_directory_unavailable", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingWorld world;
    VideoRecordingSettings settings = world.settings();
    c.setUp(world, settings);
    VideoRecordingRegistry registry(settings);
    // For the folder case, "file" is a regular file written by setUp, so no folder can be created
    // at the parent path.
    const fs::path output = c.code == "output_directory_unavailable" ? world.movies / "file/take.mp4"
                                                                    : world.movies / "take.mp4";
    const auto e = failureOf([&] { registry.startRecording(world.device, output); });
    EXPECT_EQ(e.code, c.code);
    if (c.code == "output_directory_unavailable") {
      // Only the beginning is compared, because the system's own reason follows the colon.
      EXPECT_EQ(e.message.rfind("Could not prepare video output path " + output.string() + ": ", 0), 0u) << e.message;
      EXPECT_TRUE(world.recorderRuns().empty());
    } else if (c.endsWith) {
      EXPECT_TRUE(e.message.ends_with(c.message)) << e.message;
    } else {
      EXPECT_EQ(e.message, c.message);
    }
    // Only a failed start is worth repeating as it stands; a missing shell or an unusable output
    // folder would fail the same way again.
    EXPECT_EQ(e.retryable, c.code == "video_recording_start_failed");
    EXPECT_EQ(registry.activeRecordingCount(), 0u);
    const auto work = world.workFiles();
    if (c.logKept) {
      ASSERT_EQ(work.size(), 2u);  // the private folder and its log
      const auto logs = std::count_if(work.begin(), work.end(), [](const fs::path& p) {
        return p.extension() == ".stderr" && fs::is_regular_file(p);
      });
      EXPECT_EQ(logs, 1);
    } else {
      EXPECT_TRUE(work.empty());
    }
    EXPECT_FALSE(fs::exists(output));
    for (const auto& entry : fs::directory_iterator(world.movies.path())) {
      // A failed start must not leave its hidden staging file in the user's folder, even when the
      // log is kept.
      EXPECT_EQ(entry.path().filename().string().rfind(".tarnwick-recording-", 0), std::string::npos);
    }
    world.expectNoProcessLeft();
  }
  // The process the pid file named was never signalled.
  EXPECT_TRUE(unrelated.isRunning());
  EXPECT_TRUE(unrelated.terminate());
}

// Recordings that end badly: the stop still ends them, unregisters them and names what went wrong.
TEST(VideoRecordingRegistry, RecorderFaults) {
  // The during step runs between a successful start and the stop, and may be null. Each case then
  // expects either a good file or one error code.
  struct Case {
    const char* name;
    StandInXcrun::Fault fault;
    std::function<void(RecordingWorld&, VideoRecordingRegistry&, const std::string& id)> during;
    std::string code;         // empty: the stop succeeds
    std::string logContains;  // in the log text (the suggestion) or empty
  };
  // The rc values follow the shell's rule of 128 plus the signal number: 130 is SIGINT (2), 137 is
  // SIGKILL (9) and 143 is SIGTERM (15). A recorder that ignores SIGINT therefore shows 143,
  // because the stop had to go on to SIGTERM.
  const Case cases[] = {
      {"never writes a file", {.delaySeconds = 60}, nullptr, "video_output_missing",
       "[wrapper] simctl exited after SIGINT rc=130"},
      {"killed mid-recording", {},
       [](RecordingWorld& w, VideoRecordingRegistry& registry, const std::string& id) {
         // Killing only after the first bytes makes the result an incomplete video and not a
         // missing one.
         w.waitForStagedBytes(id);
         ::kill(w.recorderRuns().at(0)["pid"].get<pid_t>(), SIGKILL);
         // Without this wait the stop's interrupt could come before the wrapper noticed the death,
         // and the log would not say that the recorder ended on its own.
         w.waitForLogLine(id, "[wrapper] simctl exited on its own rc=137");
         EXPECT_EQ(registry.listActiveRecordings().count, 1);  // listed until a stop
       },
       "video_output_incomplete", "[wrapper] simctl exited on its own rc=137"},
      // Long enough to outlive the start: the wrapper reports ready after 0.75 s and the registry looks again 0.25 s
      // later, which a busy machine stretches.
      {"ends on its own", {.recordSeconds = 4.0},
       [](RecordingWorld& w, VideoRecordingRegistry& registry, const std::string& id) {
         // Status 0 means the recorder closed its file itself, so the later stop has only to
         // publish it and succeeds.
         w.waitForLogLine(id, "[wrapper] simctl exited on its own rc=0");
         EXPECT_EQ(registry.listActiveRecordings().count, 1);
       },
       "", ""},
      {"ignores SIGINT", {.ignoreSIGINT = true},
       [](RecordingWorld& w, VideoRecordingRegistry&, const std::string& id) { w.waitForStagedBytes(id); },
       "video_output_incomplete", "[wrapper] simctl exited after SIGINT rc=143"},
      {"ignores SIGINT and SIGTERM", {.ignoreSIGTERM = true, .ignoreSIGINT = true},
       [](RecordingWorld& w, VideoRecordingRegistry&, const std::string& id) { w.waitForStagedBytes(id); },
       "video_output_incomplete", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingWorld world;
    world.xcrun.setFault("io recordVideo", c.fault);
    VideoRecordingSettings settings = world.settings();
    settings.stopInterruptTimeout = 1.5;  // the faulty recorders ignore the interrupt anyway
    VideoRecordingRegistry registry(settings);
    const fs::path output = world.movies / "take.mp4";
    const auto started = registry.startRecording(world.device, output);
    if (c.during) c.during(world, registry, started.recordingId);

    if (c.code.empty()) {
      const auto stopped = registry.stopRecording(kUDID1, std::nullopt);
      EXPECT_GT(stopped.fileSizeBytes, 0);
      EXPECT_TRUE(probeVideo(output.string()));
    } else {
      const auto e = failureOf([&] { registry.stopRecording(kUDID1, std::nullopt); });
      EXPECT_EQ(e.code, c.code);
      EXPECT_TRUE(e.retryable);
      // The single suggestion carries the log text. The log file is deleted by the stop, so this
      // is where the caller can still read it.
      ASSERT_EQ(e.suggestions.size(), 1u);
      if (!c.logContains.empty()) {
        EXPECT_NE(e.suggestions[0].find(c.logContains), std::string::npos) << e.suggestions[0];
      }
      const std::string expected =
          c.code == "video_output_missing"
              ? "simctl stopped, but no video file was written at " + output.string() + "."
              : "simctl stopped, but the video file at " + output.string() + " is not a finished MP4.";
      EXPECT_EQ(e.message, expected);
      // An unfinished take is never published, so nothing may appear at the destination.
      EXPECT_FALSE(fs::exists(output));
    }
    EXPECT_EQ(registry.activeRecordingCount(), 0u);
    // Unlike a failed start, a failed stop of this kind keeps neither the log nor the staging
    // file.
    EXPECT_TRUE(world.workFiles().empty());
    EXPECT_FALSE(fs::exists(world.stagingFileOf(started.recordingId)));
    EXPECT_EQ(world.recorderRuns().size(), 1u);
    world.expectNoProcessLeft();
    EXPECT_EQ(failureOf([&] { registry.stopRecording(kUDID1, std::nullopt); }).code, "video_recording_not_found");
  }
}

// Sees both processes alive and swallows every signal while stuck.
class StuckProbe : public RecordingProcessProbe {
 public:
  // Switched by the test while the registry holds the probe. While it is false, all four overrides
  // behave like the real probe.
  std::atomic<bool> stuck{false};

  bool isRunning(subprocess::ChildProcess& wrapper) override {
    return stuck || RecordingProcessProbe::isRunning(wrapper);
  }
  void signal(subprocess::ChildProcess& wrapper, int signal) override {
    if (!stuck) return RecordingProcessProbe::signal(wrapper, signal);
    // Stored as target and signal number, so a swallowed SIGINT to the wrapper reads "wrapper 2".
    // The process itself never receives it.
    record("wrapper " + std::to_string(signal));
  }
  bool isAlive(const subprocess::PinnedProcess& recorder) override {
    return stuck || RecordingProcessProbe::isAlive(recorder);
  }
  void signal(const subprocess::PinnedProcess& recorder, int signal) override {
    if (!stuck) return RecordingProcessProbe::signal(recorder, signal);
    record("recorder " + std::to_string(signal));
  }
  // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
  std::vector<std::string> signals() {
    std::lock_guard lock(mutex_);
    return signals_;
  }

 private:
  void record(std::string what) {
    std::lock_guard lock(mutex_);
    signals_.push_back(std::move(what));
  }
  std::mutex mutex_;
  std::vector<std::string> signals_;
};

TEST(VideoRecordingRegistry, StopTimeoutKeepsTheRecordingForARetry) {
  RecordingWorld world;
  auto probe = std::make_shared<StuckProbe>();
  VideoRecordingSettings settings = world.settings();
  settings.probe = probe;
  // The first stop uses up all three limits, about 5.0 + 0.3 + 0.3 s. The interrupt limit stays
  // long because the retry uses it too, and there a real recorder must finish its file in time.
  settings.stopInterruptTimeout = 5.0;
  settings.stopTerminateTimeout = 0.3;
  settings.killTimeout = 0.3;
  VideoRecordingRegistry registry(settings);
  const auto started = registry.startRecording(world.device, world.movies / "take.mp4");
  world.waitForStagedBytes(started.recordingId);

  // Set only after the start and the first bytes, so both ran against the real processes.
  probe->stuck = true;
  const auto e = failureOf([&] { registry.stopRecording(std::nullopt, started.recordingId); });
  EXPECT_EQ(e.code, "video_recording_stop_timeout");
  EXPECT_EQ(e.message,
            "Timed out waiting for simctl to finalize the recording. The recording is still registered so "
            "stop_video_recording can be retried before starting another recording.");
  EXPECT_EQ(e.suggestions, (std::vector<std::string>{
                               "Retry stop_video_recording with recording_id=" + started.recordingId + ".",
                               "If the retry keeps timing out, reboot the simulator to release CoreSimulator's "
                               "recording slot."}));
  EXPECT_TRUE(e.retryable);
  // SIGINT goes to the wrapper alone, which passes it on to the recorder. SIGTERM (15) and SIGKILL
  // (9) then go to both, wrapper first.
  EXPECT_EQ(probe->signals(), (std::vector<std::string>{"wrapper 2", "wrapper 15", "recorder 15", "wrapper 9",
                                                        "recorder 9"}));
  EXPECT_EQ(registry.listActiveRecordings().count, 1);
  // The log must survive the timeout along with the registration, since the retry still works on
  // the same recording.
  EXPECT_TRUE(world.logFileOf(started.recordingId));

  // No signal reached either process, so the recording is still running normally and the retry
  // ends it like a first stop.
  probe->stuck = false;
  const auto stopped = registry.stopRecording(std::nullopt, started.recordingId);
  EXPECT_GT(stopped.fileSizeBytes, 0);
  EXPECT_EQ(registry.activeRecordingCount(), 0u);
  EXPECT_TRUE(world.workFiles().empty());
  world.expectNoProcessLeft();
}

// The inner block destroys the registry while the world lives on, so the checks see what its
// destructor left behind.
TEST(VideoRecordingRegistry, ADestroyedRegistryEndsItsRecordings) {
  RecordingWorld world;
  {
    VideoRecordingRegistry registry(world.settings());
    const auto started = registry.startRecording(world.device, world.movies / "take.mp4");
    world.waitForStagedBytes(started.recordingId);
  }
  EXPECT_TRUE(world.workFiles().empty());
  // An ended registry does not publish: neither the staging file nor take.mp4 remains, in contrast
  // to a stop.
  EXPECT_TRUE(world.movieFolderEntries().empty());
  world.expectNoProcessLeft();
}

}  // namespace
}  // namespace tarnwick::testing
