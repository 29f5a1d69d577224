// The connected-iPhone bridge against an in-process stand-in for the desktop app: the opener hands the trigger URL
// to a thread that reads the request file and writes the scenario's responses.
#include "tarnwick_mcp/desktop_app/connected_iphone_bridge.h"
#include "tarnwick_mcp/desktop_app/connected_iphone_tools.h"

#include "helpers/scratch_folder.h"
#include "platform/util/cancellation.h"
#include "platform/util/progress.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using fixtures::ScratchFolder;
using namespace std::chrono_literals;

// A complete, valid status that the tests then damage one field at a time. The device's "extra"
// key also checks that unknown keys don't stop a response from being read.
Json readyStatus() {
  return Json{{"schemaVersion", 1}, {"updatedAt", "2026-12-01T10:00:00Z"}, {"state", "ready"},
              {"cameraPermission", "authorized"}, {"canStart", true}, {"canStop", false},
              {"devices", Json::array({Json{{"id", "DEV-1"}, {"name", "Kim's iPhone"}, {"modelID", "iPhone17,1"},
                                            {"screenOff", false}, {"extra", 1}}})}};
}

// One thing the stand-in app writes to the response file, after a delay.
struct Step {
  // Counted from the end of the previous step, so delays of 10ms and 80ms put the second write at
  // about 90ms.
  std::chrono::milliseconds delay{0};
  std::string raw;  // written as is when not empty
  std::function<Json(const std::string& requestID, const std::string& action)> response;
  std::function<void()> waitFirst{};  // instead of the delay: until the test's event
};

// Echoes the request's own ID and action, which the bridge compares with what it sent before it
// accepts an answer.
Json envelope(const std::string& requestID, const std::string& action, const std::string& phase, Json status = readyStatus()) {
  return Json{{"requestID", requestID}, {"action", action}, {"phase", phase}, {"status", std::move(status)}};
}

// Splits the query into raw pairs without percent-decoding. A URL with no question mark gives an
// empty map, and the later at() calls then throw.
std::map<std::string, std::string> queryItems(const std::string& url) {
  std::map<std::string, std::string> items;
  const auto q = url.find('?');
  std::string query = q == std::string::npos ? "" : url.substr(q + 1);
  std::regex item("([^&=]+)=([^&]*)");
  for (auto it = std::sregex_iterator(query.begin(), query.end(), item); it != std::sregex_iterator(); ++it)
    items[(*it)[1]] = (*it)[2];
  return items;
}

// The environment it hands out holds a pointer to this object, so it must outlive each command run
// with that environment. The mutex covers what the opener records, as the test reads it through
// the accessors.
class BridgeApp {
 public:
  BridgeApp(const fs::path& folder, std::vector<Step> steps) : folder_(folder), steps_(std::move(steps)) {}
  ~BridgeApp() {
    // Joins explicitly, without asking the thread to stop, so remaining steps still run to their
    // end. The scratch folder has to be declared before the app, so that it still exists while
    // those steps write. A step falling after the command has ended would leave a file behind and
    // upset the file counts.
    if (thread_.joinable()) thread_.join();
  }

  ConnectedIPhoneBridgeEnvironment environment() {
    ConnectedIPhoneBridgeEnvironment env;
    env.requestFolder = folder_;
    env.open = [this](const std::string& url) {
      std::lock_guard lock(mutex_);
      url_ = url;
      const auto items = queryItems(url);
      // Using at() makes a URL without a request_id throw here instead of continuing with an empty
      // ID.
      const std::string requestID = items.at("request_id");
      // The two sides meet through file names: the request is <id>.request.json and the answer is
      // <id>.json in the same folder.
      const fs::path requestFile = folder_ / (requestID + ".request.json");
      struct stat info {};
      // Keeps just the permission bits. If the file can't be examined the mode stays 0, which
      // can't match the expected 0600.
      if (::stat(requestFile.c_str(), &info) == 0) requestMode_ = info.st_mode & 0777;
      // The request file has to be complete before the URL is opened. It is parsed and kept here
      // because the bridge deletes the file when the command ends.
      request_ = Json::parse(fixtures::readFile(requestFile));
      // The ID and action are copied into the thread, since the opener returns and its local
      // variables vanish while the steps are still running.
      thread_ = std::jthread([this, requestID, action = items.at("action")](std::stop_token stop) {
        for (const auto& step : steps_) {
          if (step.waitFirst) {
            step.waitFirst();
          } else {
            std::this_thread::sleep_for(step.delay);
          }
          if (stop.stop_requested()) return;
          const fs::path response = folder_ / (requestID + ".json");
          if (!step.raw.empty()) {
            // Written straight to the final name, so the bridge can be shown text that is not
            // valid JSON.
            fixtures::writeFile(response, step.raw);
          } else {
            // Written under another name and then renamed within the same folder, so a poll sees
            // either the old answer or the whole new one. The rename also leaves no extra file to
            // be counted.
            const fs::path temporary = folder_ / ".response.tmp";
            fixtures::writeFile(temporary, json::compactText(step.response(requestID, action)));
            fs::rename(temporary, response);
          }
        }
      });
      // Reports success while the answer is still being prepared on the thread, which is why the
      // bridge has to poll.
      return OpenExternalResult{true, true, "xdg-open " + url, 0, std::nullopt};
    };
    // Short enough for many polls within the tests' timeouts: 600ms leaves room for roughly
    // thirty.
    env.pollInterval = 20ms;
    return env;
  }

  std::string url() {
    std::lock_guard lock(mutex_);
    return url_;
  }
  Json request() {
    std::lock_guard lock(mutex_);
    return request_;
  }
  unsigned requestMode() {
    std::lock_guard lock(mutex_);
    return requestMode_;
  }

 private:
  fs::path folder_;
  std::vector<Step> steps_;
  std::mutex mutex_;
  std::string url_;
  Json request_;
  unsigned requestMode_ = 0;
  std::jthread thread_;
};

// A folder that doesn't exist sets the error code and counts as 0, so a zero means no leftovers
// but doesn't prove that the folder was made.
std::size_t filesIn(const fs::path& folder) {
  std::size_t count = 0;
  std::error_code error;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); ++it) ++count;
  return count;
}

// Builds a valid answer first and applies the edit afterwards, so each case differs from a good
// response in one respect. The phase and edit are captured by copy because the returned function
// runs later, on the app's thread.
auto respond(const std::string& phase, std::function<void(Json&)> edit = nullptr) {
  return [phase, edit](const std::string& id, const std::string& action) {
    Json e = envelope(id, action, phase);
    if (edit) edit(e);
    return e;
  };
}

// Answers fall into three groups. One that can be decoded but carries the wrong ID, action, schema
// version or phase ends the command with its own error. One that can't be decoded is treated like
// a half-written file and polled again until the deadline. A pending one also keeps the bridge
// polling.
TEST(ConnectedIPhoneBridge, ResponsesAndTheirOutcomes) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::string expectedError;  // empty: completes
  };
  // The schema check applies to pending answers too, as the version 2 row shows. Version 1.5 is
  // different: it fails to decode, so it ends in the timeout message. The same happens to a failed
  // answer without devices, whose phase is never acted upon.
  const std::vector<Case> cases = {
      {"half-written, then complete", {{10ms, "{\"requestID\":", {}}, {80ms, "", respond("completed")}}, ""},
      {"pending, then completed", {{0ms, "", respond("pending")}, {80ms, "", respond("completed")}}, ""},
      {"no requestID",
       {{0ms, "", respond("completed", [](Json& e) { e.erase("requestID"); })}},
       "Tarnwick returned an unreadable connected iPhone response. The response did not match this request."},
      {"another request",
       {{0ms, "", respond("completed", [](Json& e) { e["requestID"] = "OTHER"; })}},
       "Tarnwick returned an unreadable connected iPhone response. The response did not match this request."},
      {"another action",
       {{0ms, "", respond("completed", [](Json& e) { e["action"] = "stop"; })}},
       "Tarnwick returned an unreadable connected iPhone response. The response did not match this request."},
      {"schema version 2",
       {{0ms, "", respond("pending", [](Json& e) { e["status"]["schemaVersion"] = 2; })}},
       "Tarnwick returned an unreadable connected iPhone response. The response did not match this request."},
      {"phase complete", {{0ms, "", respond("complete")}},
       "Tarnwick returned an unreadable connected iPhone response. Unknown response phase complete."},
      {"failed with error",
       {{0ms, "", respond("failed", [](Json& e) {
           e["error"] = Json{{"code", "camera_denied"}, {"message", "Camera access is off."}, {"suggestions", {"Allow it."}}};
         })}},
       "Camera access is off."},
      {"failed without error", {{0ms, "", respond("failed")}},
       "Tarnwick returned an unreadable connected iPhone response. A failed response did not include error details."},
      {"pending until the deadline", {{0ms, "", respond("pending")}},
       "Tarnwick did not answer the connected iPhone status command in time."},
      {"status without devices, even failed",
       {{0ms, "", respond("failed", [](Json& e) { e["status"].erase("devices"); })}},
       "Tarnwick did not answer the connected iPhone status command in time."},
      {"schema version not an integer",
       {{0ms, "", respond("completed", [](Json& e) { e["status"]["schemaVersion"] = 1.5; })}},
       "Tarnwick did not answer the connected iPhone status command in time."},
      {"never answers", {}, "Tarnwick did not answer the connected iPhone status command in time."},
  };
  for (const auto& c : cases) {
    ScratchFolder home;
    // Not created here; the bridge has to make the folder itself.
    const fs::path folder = home / "Requests";
    BridgeApp app(folder, c.steps);
    std::string error;
    try {
      // The timeout leaves ample room for the slowest answer, at about 90ms, while the rows that
      // wait for the deadline cost little more than half a second each.
      auto result = sendBridgeCommand(ConnectedIPhoneBridgeAction::status, std::nullopt, 600ms, app.environment());
      EXPECT_EQ(result.phase, "completed") << c.name;
      EXPECT_EQ(result.status.devices.size(), 1u) << c.name;
    } catch (const ConnectedIPhoneBridgeFailure& failure) {
      error = failure.what();
    }
    EXPECT_EQ(error, c.expectedError) << c.name;
    // Request and response files must be gone after a failure as well as after a success.
    EXPECT_EQ(filesIn(folder), 0u) << c.name;
  }
}

TEST(ConnectedIPhoneBridge, ReportsItsStepsAndKeepsMovingWhileItPolls) {
  // The app answers "completed" only once the bridge has reported three polls of the pending request, or the
  // command has ended some other way: the wait is for those events, however slowly the machine runs.
  constexpr std::size_t kPendingPolls = 3;
  // Collects reports from the command and lets the app's thread wait on them. The mutex guards the
  // list, the counter and the ended flag, and each change to them wakes the waiter.
  struct Recording : ProgressSink {
    void report(const ProgressReport& report) noexcept override {
      const std::lock_guard lock(mutex);
      reports.push_back(report);
      if (report.message == "The Tarnwick app is working on the request") ++pendingPolls;
      changed.notify_all();
    }
    void waitForPendingPolls() {
      std::unique_lock lock(mutex);
      // The ended flag is the way out when the command fails before three polls. Without it the
      // app's thread would wait forever, and the join in BridgeApp's destructor would hang.
      changed.wait(lock, [&] { return pendingPolls >= kPendingPolls || ended; });
    }
    void end() {
      const std::lock_guard lock(mutex);
      ended = true;
      changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ProgressReport> reports;
    std::size_t pendingPolls = 0;
    bool ended = false;
  };
  ScratchFolder home;
  // Declared before the app so that it is destroyed after it: the app's thread uses the sink until
  // the destructor has joined it.
  auto sink = std::make_shared<Recording>();
  BridgeApp app(home / "Requests", {{0ms, "", respond("pending")},
                                    {0ms, "", respond("completed"), [&] { sink->waitForPendingPolls(); }}});
  {
    const ScopedProgressSink scope(sink);
    // Signals the end even when the command throws. It runs at the close of this inner block,
    // before the app outside it is destroyed and joins its thread.
    struct EndOnExit {
      Recording& sink;
      ~EndOnExit() { sink.end(); }
    } endOnExit{*sink};
    sendBridgeCommand(ConnectedIPhoneBridgeAction::start, std::nullopt, 30s, app.environment());
  }
  const std::lock_guard lock(sink->mutex);
  EXPECT_GE(sink->pendingPolls, kPendingPolls);
  // Two opening reports plus three polls make at least five. It has to be an ASSERT because the
  // checks below index into the list.
  ASSERT_GE(sink->reports.size(), 2 + kPendingPolls);
  EXPECT_EQ(sink->reports[0].progress, 0);
  EXPECT_EQ(sink->reports[0].message, "Writing the start request for the Tarnwick app");
  EXPECT_EQ(sink->reports[1].progress, 1);
  EXPECT_EQ(sink->reports[1].message, "Opening the Tarnwick app");
  // The total stays at 3 throughout. Writing is step 0, opening is step 1, and polling creeps
  // upwards from 2 without reaching 3 or moving back.
  for (std::size_t i = 0; i < sink->reports.size(); ++i) {
    EXPECT_EQ(sink->reports[i].total, 3);
    if (i > 1) {
      EXPECT_GE(sink->reports[i].progress, 2);
      EXPECT_LT(sink->reports[i].progress, 3);
      EXPECT_GE(sink->reports[i].progress, sink->reports[i - 1].progress);
    }
  }
  // Each poll moves the wait on.
  EXPECT_GT(sink->reports.back().progress, sink->reports[2].progress);
  EXPECT_EQ(sink->reports.back().message, "The Tarnwick app is working on the request");
}

// Follows one command through both channels, the private request file and the trigger URL, and
// checks that the ID, token and action agree between them.
TEST(ConnectedIPhoneBridge, TheRequestFileAndTriggerURL) {
  struct Case {
    ConnectedIPhoneBridgeAction action;
    std::optional<std::string> deviceID;
    bool deviceInURL;
  };
  // An empty device ID is still written to the request file but left out of the URL; a missing one
  // appears in neither. The first ID is full of characters that have a meaning in a URL:
  // unescaped, its "&x=" would read as a separate query item.
  for (const auto& c : std::vector<Case>{{ConnectedIPhoneBridgeAction::start, "DEV 1&x=#", true},
                                         {ConnectedIPhoneBridgeAction::start, "", false},
                                         {ConnectedIPhoneBridgeAction::stop, std::nullopt, false}}) {
    ScratchFolder home;
    // Neither "a" nor "Requests" exists yet, so the permissions of a newly made parent folder can
    // be checked as well.
    BridgeApp app(home / "a" / "Requests", {{0ms, "", respond("completed")}});
    const double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    sendBridgeCommand(c.action, c.deviceID, 5s, app.environment());
    const Json request = app.request();
    EXPECT_EQ(app.requestMode(), 0600u);
    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    EXPECT_TRUE(std::regex_match(request["requestID"].get<std::string>(), uuid));
    EXPECT_TRUE(std::regex_match(request["token"].get<std::string>(), uuid));
    EXPECT_EQ(request["action"], actionValue(c.action));
    EXPECT_EQ(request.contains("deviceID"), c.deviceID.has_value());
    if (c.deviceID) {
      EXPECT_EQ(request["deviceID"], *c.deviceID);
    }
    EXPECT_TRUE(request["issuedAt"].is_number_float());
    // The time is in seconds since the epoch. The tolerance equals the command's 5s timeout, so a
    // slow run that still succeeds stays within it.
    EXPECT_NEAR(request["issuedAt"].get<double>(), before, 5.0);
    // Folders we made are private.
    struct stat info {};
    ASSERT_EQ(::stat((home / "a").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const std::string url = app.url();
    std::string expected = "tarnwick://record-connected-iphone?action=" + actionValue(c.action) +
                           "&request_id=" + request["requestID"].get<std::string>() +
                           "&auth_token=" + request["token"].get<std::string>();
    // The blank becomes %20, & becomes %26, = becomes %3D and # becomes %23.
    if (c.deviceInURL) expected += "&device_id=DEV%201%26x%3D%23";
    EXPECT_EQ(url, expected);
  }
}

TEST(ConnectedIPhoneBridge, FailuresBeforeAndDuringPolling) {
  // The request folder is a file: that error, and no URL opened.
  {
    ScratchFolder home;
    fixtures::writeFile(home / "Requests", "not a folder");
    bool opened = false;
    ConnectedIPhoneBridgeEnvironment env;
    env.requestFolder = home / "Requests";
    env.open = [&](const std::string&) {
      opened = true;
      return OpenExternalResult{true, true, "", 0, std::nullopt};
    };
    // The file system's own error comes through unwrapped, and the opened flag shows that the
    // command stopped before the app was called.
    EXPECT_THROW(sendBridgeCommand(ConnectedIPhoneBridgeAction::status, std::nullopt, 1s, env), std::system_error);
    EXPECT_FALSE(opened);
  }
  // The opener fails: the app is unavailable at once, with what it said.
  {
    ScratchFolder home;
    ConnectedIPhoneBridgeEnvironment env;
    env.requestFolder = home / "Requests";
    env.open = [](const std::string&) { return OpenExternalResult{true, false, "", 4, "no handler for tarnwick"}; };
    // A timeout far beyond ctest's: polling for an answer instead of failing at once would never pass.
    try {
      // runBridgeCommand reports the failure as a TarnwickMCPError with a code, whereas
      // sendBridgeCommand lets a ConnectedIPhoneBridgeFailure through.
      runBridgeCommand(ConnectedIPhoneBridgeAction::status, std::nullopt, std::chrono::hours(1), env);
      ADD_FAILURE() << "no error";
    } catch (const TarnwickMCPError& e) {
      EXPECT_EQ(e.code, "tarnwick_app_unavailable");
      EXPECT_EQ(e.message, "Could not send the connected iPhone command to the Tarnwick app. no handler for tarnwick");
      EXPECT_TRUE(e.retryable);
    }
    // The request file was already written when the opener failed, so it has to be removed on this
    // path too.
    EXPECT_EQ(filesIn(home / "Requests"), 0u);
  }
  // Cancelled while polling: both files are gone.
  {
    ScratchFolder home;
    BridgeApp app(home / "Requests", {{0ms, "", respond("pending")}});
    std::stop_source stop;
    std::thread canceller([&] {
      std::this_thread::sleep_for(200ms);
      stop.request_stop();
    });
    // The command takes no stop token as a parameter; it picks up the one installed for this
    // scope.
    ScopedStopToken scoped(stop.get_token());
    EXPECT_THROW(sendBridgeCommand(ConnectedIPhoneBridgeAction::stop, std::nullopt, 30s, app.environment()),
                 CancellationError);
    // Always reached, since EXPECT_THROW doesn't leave the test on a mismatch. Destroying a
    // std::thread that hasn't been joined would end the program.
    canceller.join();
    EXPECT_EQ(filesIn(home / "Requests"), 0u);
  }
}

// Next steps follow a strict priority: canStop, then canStart with a last error, then canStart
// alone, then the state. Warnings are worked out separately, so a status that can be stopped may
// still carry the screen warning.
TEST(ConnectedIPhoneTools, ReadinessRules) {
  struct Case {
    std::string name;
    std::function<void(ConnectedIPhoneBridgeStatus&)> edit;
    std::vector<std::string> nextSteps;
    std::vector<std::string> warnings;
  };
  const std::string wait = "Wait for the current connected-iPhone operation to finish, then call connected_iphone_status again.";
  // The last error counts by being present, so an empty string still changes the advice. With the
  // screen off and the camera denied, only the screen warning appears. State names are
  // case-sensitive: "Ready" gets the general advice to wait.
  const std::vector<Case> cases = {
      {"can stop wins", [](auto& s) { s.canStop = true; s.canStart = true; s.state = "screen_off"; },
       {"The timer is active. Perform the flow, then call stop_connected_iphone_recording."},
       {"Wake the iPhone screen before starting. The visible Lock Screen is allowed."}},
      {"ready with a last error", [](auto& s) { s.canStart = true; s.lastError = "USB reset"; },
       {"If the iPhone screen is already visible, turn the display off and back on once.",
        "Then call start_connected_iphone_recording again."},
       {"Previous connected-iPhone attempt failed: USB reset"}},
      {"an empty last error counts", [](auto& s) { s.canStart = true; s.lastError = ""; },
       {"If the iPhone screen is already visible, turn the display off and back on once.",
        "Then call start_connected_iphone_recording again."},
       {"Previous connected-iPhone attempt failed: "}},
      {"can start", [](auto& s) { s.canStart = true; },
       {"Call start_connected_iphone_recording, optionally with an exact device_id."}, {}},
      {"screen off and camera denied", [](auto& s) { s.state = "screen_off"; s.cameraPermission = "denied"; },
       {"Wake the iPhone screen, then call connected_iphone_status again."},
       {"Wake the iPhone screen before starting. The visible Lock Screen is allowed."}},
      {"disconnected", [](auto& s) { s.state = "disconnected"; },
       {"Connect and trust an iPhone over USB, then call connected_iphone_status again."},
       {"Connect an iPhone via USB, trust this Mac, and keep its screen awake."}},
      {"ready, camera restricted", [](auto& s) { s.cameraPermission = "restricted"; }, {wait},
       {"Enable Tarnwick in System Settings \u2192 Privacy & Security \u2192 Camera before recording."}},
      {"another state", [](auto& s) { s.state = "Ready"; }, {wait}, {}},
  };
  for (const auto& c : cases) {
    // Each row starts from a fresh status that yields no warnings, so whatever appears comes from
    // that row's edit.
    ConnectedIPhoneBridgeStatus status;
    status.schemaVersion = 1;
    status.state = "ready";
    status.cameraPermission = "authorized";
    c.edit(status);
    EXPECT_EQ(readinessNextSteps(status), c.nextSteps) << c.name;
    EXPECT_EQ(readinessWarnings(status), c.warnings) << c.name;
  }
}

TEST(ConnectedIPhoneTools, ResultsAndErrors) {
  // With nullopt the path key is left out entirely, which lets the tests tell a missing path from
  // an empty one.
  auto withPath = [](std::optional<std::string> path) {
    return [path](const std::string& id, const std::string& action) {
      Json e = envelope(id, action, "completed");
      if (path) e["status"]["completedOutputPath"] = *path;
      return e;
    };
  };
  {
    ScratchFolder home;
    BridgeApp app(home / "R", {{0ms, "", withPath("/Movies/take.mov")}});
    auto stop = stopConnectedIPhoneRecordingTool(app.environment());
    EXPECT_EQ(stop.data.rawVideoPath, "/Movies/take.mov");
    EXPECT_EQ(stop.data.action, "stop");
    EXPECT_EQ(stop.data.state, "ready");
    ASSERT_EQ(stop.artifacts.size(), 1u);
    EXPECT_EQ(stop.artifacts[0], (Artifact{"raw_connected_iphone_video", "/Movies/take.mov", "video/quicktime"}));
    EXPECT_EQ(stop.warnings.size(), 1u);
  }
  // Stopping must produce a file, so a completed answer with a missing or empty path is still an
  // error.
  for (const auto& path : std::vector<std::optional<std::string>>{std::nullopt, ""}) {
    ScratchFolder home;
    BridgeApp app(home / "R", {{0ms, "", withPath(path)}});
    try {
      stopConnectedIPhoneRecordingTool(app.environment());
      ADD_FAILURE() << "no error";
    } catch (const TarnwickMCPError& e) {
      EXPECT_EQ(e.code, "connected_iphone_output_missing");
      EXPECT_FALSE(e.retryable);
    }
  }
  {
    ScratchFolder home;
    BridgeApp app(home / "R", {{0ms, "", withPath("/Movies/old.mov")}});
    // The tool's request reader treats a device_id of blanks as not given, so no deviceID reaches
    // the request file. The bridge itself would have passed on an empty ID.
    auto start = startConnectedIPhoneRecordingTool(startConnectedIPhoneRequest(Json{{"device_id", "   "}}), app.environment());
    EXPECT_FALSE(app.request().contains("deviceID"));
    // A path in the answer to a start is passed on as data, but it isn't offered as an artifact;
    // that happens on stop.
    EXPECT_EQ(start.data.rawVideoPath, "/Movies/old.mov");
    EXPECT_TRUE(start.artifacts.empty());
    EXPECT_EQ(start.data.nextSteps.size(), 2u);
  }
  {
    ScratchFolder home;
    BridgeApp app(home / "R", {{0ms, "", respond("failed", [](Json& e) {
                                  e["error"] = Json{{"code", "no_device"}, {"message", "No iPhone."}, {"suggestions", {"Plug it in."}}};
                                })}});
    try {
      connectedIPhoneStatusTool(app.environment());
      ADD_FAILURE() << "no error";
    } catch (const TarnwickMCPError& e) {
      // The app's own code, message and suggestions reach the caller unchanged, and the error is
      // marked as retryable.
      EXPECT_EQ(e.code, "no_device");
      EXPECT_EQ(e.message, "No iPhone.");
      EXPECT_EQ(e.suggestions, std::vector<std::string>{"Plug it in."});
      EXPECT_TRUE(e.retryable);
    }
  }
}

}  // namespace
}  // namespace tarnwick
