// Stand-in for `xcrun simctl` on a machine without simulators.
//
// Emulates the simctl subcommands the simulator client uses, from a state folder: $TARNWICK_XCRUN_STATE, else
// "simctl-state" beside the path this program was started by (tests start it through a link in a folder of their
// own). Output formats follow simctl's: the device listing as pretty JSON keyed by runtime, appinfo as NeXTSTEP
// property-list text, clone and create as a UDID line. `io <udid> recordVideo` hands over to simulator_recorder.
//
// State folder:
//   devices.json   {"devices": {runtime: [{udid, name, state, isAvailable, deviceTypeIdentifier}, ...]}}
//   apps.json      {udid: {bundleId: {bundlePath, dataContainer, info: {CFBundle...}, running}}}
//   status_bar.json {udid: [override arguments]}
//   pasteboard/<udid>, screens/<udid>.png (optional screen image), devices/<udid>/... (installed apps, data)
//   log.jsonl      one line per run: {"argv": [...], "stdin": text, "stdinIsDevNull": bool, "pid": n,
//                  "ppid": n, "sigIgn": the SigIgn mask of /proc/self/status as written there}
//   faults.json    {command: fault}; command is the subcommand ("list", "boot", ...) or "io screenshot",
//                  "io recordVideo". Fault keys: "delaySeconds", "ignoreSIGTERM", "ignoreSIGINT", "exitStatus"
//                  (exit with it without acting, after "stdout"), "stderr", "stderrHex", "stdout" / "stdoutBytes"
//                  (replace the normal output of a command that acts), "recordSeconds" (the recorder ends by
//                  itself after that long, with a finished file), "exitAfterSeconds" (the recorder dies after that
//                  long, killed by SIGKILL, leaving an MP4 without its index).
#include "platform/json/json.h"
#include "stand_in_screen.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>


#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tarnwick::json::Json;

// Set and created by main before any helper runs; the lock, the log and the state files are all
// found through it.
fs::path gState;

// Ends the program with a status, after simctl-like error text on stderr.
[[noreturn]] void fail(int status, const std::string& message) {
  std::fputs(message.c_str(), stderr);
  if (!message.empty() && message.back() != '\n') std::fputc('\n', stderr);
  // std::exit does not unwind the stack, so a StateLock held by the caller is not destroyed; the
  // kernel drops the lock when the process ends and its descriptor closes.
  std::exit(status);
}

// The code appears only in the text, while status is what the process exits with: booting a booted
// device prints code=405 and exits with 149.
[[noreturn]] void simError(int code, const std::string& detail, int status = 1) {
  fail(status, "An error was encountered processing the command (domain=com.apple.CoreSimulator.SimError, code=" +
                   std::to_string(code) + "):\n" + detail);
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces a file in one step: the bytes go to a temporary file in the same folder, which is then
// renamed over the target. Readers that take no lock therefore see the old or the new content, not
// a half-written one. The process id keeps the temporary files of concurrent runs apart.
void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  const fs::path temporary = path.string() + ".tmp" + std::to_string(getpid());
  {
    // The inner scope closes the stream, and so flushes it, before the rename makes the file
    // visible.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  fs::rename(temporary, path);
}

// A file that is missing or does not parse reads as the fallback, so an absent faults.json means
// no faults and an absent apps.json means no installed apps.
Json readJSON(const fs::path& path, Json fallback) {
  if (!fs::exists(path)) return fallback;
  try {
    return Json::parse(readFile(path));
  } catch (const std::exception&) {
    return fallback;
  }
}

void writeJSON(const fs::path& path, const Json& value) { writeFile(path, value.dump(2) + "\n"); }

// Serialises changes of the state between concurrent runs.
class StateLock {
 public:
  // Blocks until the other holder is done. The lock sits on a file of its own because writeFile
  // swaps the data files for new ones, and a lock on a replaced file would not stop a run that
  // opens its successor. Loading, changing and saving must all happen within one StateLock, or two
  // runs could overwrite each other's changes.
  StateLock() : fd_(::open((gState / ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~StateLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  int fd_;
};

// Flushes at once, so the bytes go to whatever standard output is at this moment; main points it
// elsewhere while a fault replaces a command's output.
void writeOut(const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

std::string newUDID() {
  unsigned char b[16];
  std::ifstream random("/dev/urandom", std::ios::binary);
  random.read(reinterpret_cast<char*>(b), sizeof b);
  // Sets the version digit to 4 and, on the next line, the variant bits to binary 10, as a random
  // UUID has them. For example, 0xAB becomes 0x4B here, and 0xC3 becomes 0x83 below.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  // 32 hex digits, 4 hyphens and the terminating null.
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

// ---- Devices ----

Json loadDevices() { return readJSON(gState / "devices.json", Json{{"devices", Json::object()}}); }
void saveDevices(const Json& devices) { writeJSON(gState / "devices.json", devices); }

// Searches the runtimes in turn and returns a pointer into root, or null. The pointer is good only
// while root lives and the array holding the device does not grow. When runtime is given, it
// receives the key the device was found under, which cloneDevice needs to file the copy beside its
// source.
Json* findDevice(Json& root, const std::string& udid, std::string* runtime = nullptr) {
  for (auto& [key, list] : root["devices"].items()) {
    if (!list.is_array()) continue;
    for (auto& entry : list) {
      if (entry.is_object() && entry.value("udid", "") == udid) {
        if (runtime) *runtime = key;
        return &entry;
      }
    }
  }
  return nullptr;
}

// Does not return for an unknown device but exits with 148. The reference points into root, so a
// caller's change to the device is stored by saving root.
Json& requireDevice(Json& root, const std::string& udid) {
  Json* device = findDevice(root, udid);
  if (!device) fail(148, "Invalid device: " + udid);
  return *device;
}

bool isBooted(const Json& device) { return device.value("state", "") == "Booted"; }

void requireBooted(const Json& device, const std::string& what) {
  if (!isBooted(device)) {
    // A device without a state is treated as not booted and is reported as Shutdown.
    simError(405, "Unable to " + what + " in current state: " + device.value("state", std::string("Shutdown")), 149);
  }
}

// Takes no lock, since it only reads and devices.json is replaced by a rename.
void list(const std::vector<std::string>& args) {
  bool bootedOnly = false, asJSON = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "booted") bootedOnly = true;
    if (args[i] == "-j" || args[i] == "--json") asJSON = true;
  }
  Json root = loadDevices();
  Json result = Json{{"devices", Json::object()}};
  for (auto& [runtime, entries] : root["devices"].items()) {
    Json kept = Json::array();
    for (const auto& entry : entries) {
      if (!bootedOnly || isBooted(entry)) kept.push_back(entry);
    }
    // A runtime whose devices were all filtered out stays in the listing with an empty array.
    result["devices"][runtime] = kept;
  }
  if (asJSON) {
    writeOut(tarnwick::json::prettyText(result) + "\n");
    return;
  }
  std::string text = "== Devices ==\n";
  for (auto& [runtime, entries] : result["devices"].items()) {
    text += "-- " + runtime + " --\n";
    for (const auto& e : entries) {
      text += "    " + e.value("name", "") + " (" + e.value("udid", "") + ") (" + e.value("state", "") + ")\n";
    }
  }
  writeOut(text);
}

// The device goes straight to Booted, with no state in between. Booting it a second time is an
// error here, whereas bootStatus accepts a device that is already booted.
void boot(const std::string& udid) {
  StateLock lock;
  Json root = loadDevices();
  Json& device = requireDevice(root, udid);
  if (isBooted(device)) simError(405, "Unable to boot device in current state: Booted", 149);
  device["state"] = "Booted";
  saveDevices(root);
}

void bootStatus(const std::vector<std::string>& args) {
  const std::string udid = args.size() > 1 ? args[1] : "";
  const bool bootIt = std::find(args.begin(), args.end(), "-b") != args.end();
  StateLock lock;
  Json root = loadDevices();
  Json& device = requireDevice(root, udid);
  // Written before the state is checked, so it also precedes the failure of a device that is not
  // booted when -b is absent.
  writeOut("Monitoring boot status for " + device.value("name", "") + " (" + udid + ").\n");
  if (!isBooted(device)) {
    if (!bootIt) fail(1, "Device is not booted.");
    device["state"] = "Booted";
    saveDevices(root);
  }
  writeOut("Device booted.\n");
}

void shutdown(const std::string& udid) {
  StateLock lock;
  Json root = loadDevices();
  Json& device = requireDevice(root, udid);
  if (!isBooted(device)) {
    simError(405, "Unable to shutdown device in current state: " + device.value("state", std::string("Shutdown")),
             149);
  }
  device["state"] = "Shutdown";
  saveDevices(root);
}

Json loadApps() { return readJSON(gState / "apps.json", Json::object()); }
void saveApps(const Json& apps) { writeJSON(gState / "apps.json", apps); }

fs::path deviceFolder(const std::string& udid) { return gState / "devices" / udid; }

// Copies the device entry under a new UDID, then its folder, then its app records with their paths
// moved to the new folder. One lock covers both JSON files, so another run that takes the lock
// cannot change either of them halfway through.
void cloneDevice(const std::string& source, const std::string& name) {
  StateLock lock;
  Json root = loadDevices();
  std::string runtime;
  Json* original = findDevice(root, source, &runtime);
  if (!original) fail(148, "Invalid device: " + source);
  // Taken by value because the push_back below may move the runtime's array and leave the original
  // pointer dangling.
  Json copy = *original;
  const std::string udid = newUDID();
  copy["udid"] = udid;
  copy["name"] = name;
  copy["state"] = "Shutdown";
  root["devices"][runtime].push_back(copy);
  saveDevices(root);

  // The clone carries the source's apps and their data.
  Json apps = loadApps();
  if (apps.contains(source)) {
    // The folder may be absent even when apps.json lists apps for the device, as their paths can
    // lie elsewhere.
    if (fs::exists(deviceFolder(source))) {
      fs::copy(deviceFolder(source), deviceFolder(udid), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    Json copied = apps[source];
    const std::string from = deviceFolder(source).string(), to = deviceFolder(udid).string();
    for (auto& [bundle, app] : copied.items()) {
      for (const char* key : {"bundlePath", "dataContainer"}) {
        std::string path = app.value(key, "");
        // Only paths inside the source's folder move: with source A and clone B, devices/A/Data/X
        // becomes devices/B/Data/X. A path outside it is kept, so source and clone then share that
        // folder.
        if (path.rfind(from, 0) == 0) app[key] = to + path.substr(from.size());
      }
      // The clone starts out shut down, so none of its apps can be running.
      app["running"] = false;
    }
    apps[udid] = copied;
    saveApps(apps);
  }
  writeOut(udid + "\n");
}

void createDevice(const std::vector<std::string>& args) {
  if (args.size() < 4) fail(64, "Usage: simctl create <name> <device type id> <runtime id>");
  StateLock lock;
  Json root = loadDevices();
  const std::string udid = newUDID();
  // A runtime that is not listed yet is added by this access, and push_back turns its null value
  // into an array. Neither the runtime nor the device type is checked against a list.
  root["devices"][args[3]].push_back(
      Json{{"udid", udid}, {"name", args[1]}, {"state", "Shutdown"}, {"isAvailable", true},
           {"deviceTypeIdentifier", args[2]}});
  saveDevices(root);
  writeOut(udid + "\n");
}

// ---- Apps ----

std::string xmlUnescape(std::string text) {
  // The ampersand comes last so that escaped text is decoded only once: "&amp;lt;" becomes "&lt;"
  // and not "<".
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    // The search resumes after the replacement, so "&amp;amp;" yields "&amp;" rather than being
    // decoded again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + std::strlen(to))) {
      text.replace(at, std::strlen(from), to);
    }
  }
  return text;
}

// The string values of an XML property list's top-level dictionary.
Json readInfoPlist(const fs::path& path) {
  // Scans the text for key tags instead of parsing the XML. A key is kept only when a string
  // element is the next thing after it, apart from white space. A missing file reads as empty text
  // and gives an empty object.
  const std::string text = readFile(path);
  Json values = Json::object();
  size_t at = 0;
  while ((at = text.find("<key>", at)) != std::string::npos) {
    const size_t keyEnd = text.find("</key>", at);
    if (keyEnd == std::string::npos) break;
    const std::string key = xmlUnescape(text.substr(at + 5, keyEnd - at - 5));
    size_t next = text.find_first_not_of(" \t\r\n", keyEnd + 6);
    // Moves past the key before its value is looked at, so the loop goes on to the next key when
    // the value is a boolean, an array or an empty self-closing string.
    at = keyEnd + 6;
    if (next == std::string::npos || text.compare(next, 8, "<string>") != 0) continue;
    const size_t valueEnd = text.find("</string>", next);
    if (valueEnd == std::string::npos) break;
    values[key] = xmlUnescape(text.substr(next + 8, valueEnd - next - 8));
    at = valueEnd;
  }
  return values;
}

// Tests with contains first, because indexing a missing key would insert a null entry that a later
// saveApps would write out. The result points into apps.
Json* findApp(Json& apps, const std::string& udid, const std::string& bundle) {
  if (!apps.contains(udid) || !apps[udid].contains(bundle)) return nullptr;
  return &apps[udid][bundle];
}

// Installs or reinstalls an app on a booted device. The bundle is replaced as a whole, while a
// reinstall keeps both container paths and the files already in the data container.
void install(const std::string& udid, const std::string& appPath) {
  StateLock lock;
  Json root = loadDevices();
  requireBooted(requireDevice(root, udid), "lookup");
  const fs::path app(appPath);
  // A missing Info.plist gives an empty object, and so ends in the same error as one without a
  // bundle identifier.
  const Json info = fs::exists(app / "Info.plist") ? readInfoPlist(app / "Info.plist") : Json::object();
  if (!info.contains("CFBundleIdentifier")) {
    fail(1, "An error was encountered processing the command (domain=NSPOSIXErrorDomain, code=2):\n"
            "Failed to get bundle ID from " + appPath);
  }
  const std::string bundle = info["CFBundleIdentifier"];
  Json apps = loadApps();
  const Json* existing = findApp(apps, udid, bundle);
  const Json entry = existing ? *existing : Json::object();
  // A known app keeps its recorded path; a new one gets a folder of its own under a fresh UDID.
  fs::path bundlePath = entry.contains("bundlePath")
                            ? fs::path(entry["bundlePath"].get<std::string>())
                            : deviceFolder(udid) / "Bundle" / newUDID() / app.filename();
  fs::path data = entry.contains("dataContainer") ? fs::path(entry["dataContainer"].get<std::string>())
                                                  : deviceFolder(udid) / "Data" / newUDID();
  // Without this, files that the new bundle no longer has would stay behind from the previous
  // install.
  fs::remove_all(bundlePath);
  // Copying a directory creates only its last level, so the parents must exist first.
  fs::create_directories(bundlePath.parent_path());
  fs::copy(app, bundlePath, fs::copy_options::recursive);
  // Folders that already exist are left as they are, so documents survive a reinstall.
  for (const char* folder : {"Documents", "Library", "tmp"}) fs::create_directories(data / folder);
  // Writes a new record instead of updating the old one, which also drops the pid of an earlier
  // launch.
  apps[udid][bundle] = Json{{"bundlePath", bundlePath.string()}, {"dataContainer", data.string()},
                            {"info", info}, {"running", false}};
  saveApps(apps);
}

// NeXTSTEP property-list text: bare words stay bare, everything else is quoted.
std::string plistValue(const std::string& value) {
  // An empty value is quoted too. User stays bare, while com.example.app is quoted because of its
  // dots.
  bool bare = !value.empty();
  for (char c : value) bare = bare && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$');
  if (bare) return value;
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Needs a known device but not a booted one, and reads without the lock.
void appInfo(const std::string& udid, const std::string& bundle) {
  Json root = loadDevices();
  requireDevice(root, udid);
  Json apps = loadApps();
  Json* app = findApp(apps, udid, bundle);
  if (!app) {
    fail(1, "An error was encountered processing the command (domain=NSPOSIXErrorDomain, code=2):\n"
            "No such file or directory");
  }
  const std::string bundlePath = (*app)["bundlePath"];
  const std::string data = (*app)["dataContainer"];
  Json lines = Json::object();
  lines["ApplicationType"] = "User";
  lines["Bundle"] = "file://" + bundlePath + "/";
  lines["DataContainer"] = "file://" + data + "/";
  lines["Path"] = bundlePath;
  // Added after the fixed keys, so an Info.plist value of the same name would win. Values must be
  // strings: the get below throws for any other type, which main reports with status 1.
  for (auto& [key, value] : (*app)["info"].items()) lines[key] = value;
  std::string text = "{\n";
  for (auto& [key, value] : lines.items()) text += "    " + key + " = " + plistValue(value.get<std::string>()) + ";\n";
  text += "    GroupContainers =     {\n    };\n    SBAppTags =     (\n    );\n}\n";
  writeOut(text);
}

void launch(const std::vector<std::string>& args) {
  std::vector<std::string> rest;
  for (size_t i = 1; i < args.size(); ++i) {
    // Options are dropped wherever they stand, leaving the device first and the bundle identifier
    // second. "launch --terminate-running-process U com.example.app" gives U and com.example.app.
    if (args[i].rfind("--", 0) != 0) rest.push_back(args[i]);
  }
  if (rest.size() < 2) fail(64, "Usage: simctl launch [--terminate-running-process] <device> <bundle identifier>");
  StateLock lock;
  Json root = loadDevices();
  requireBooted(requireDevice(root, rest[0]), "launch");
  Json apps = loadApps();
  Json* app = findApp(apps, rest[0], rest[1]);
  if (!app) {
    fail(4, "An error was encountered processing the command (domain=FBSOpenApplicationServiceErrorDomain, "
            "code=4):\nThe request to open \"" + rest[1] + "\" failed.");
  }
  // An invented number from 40000 to 59999 with no app process behind it; a run with process id
  // 123456 reports 43456.
  const int pid = 40000 + static_cast<int>(getpid() % 20000);
  (*app)["running"] = true;
  (*app)["pid"] = pid;
  saveApps(apps);
  writeOut(rest[1] + ": " + std::to_string(pid) + "\n");
}

void terminate(const std::string& udid, const std::string& bundle) {
  StateLock lock;
  Json root = loadDevices();
  requireDevice(root, udid);
  Json apps = loadApps();
  Json* app = findApp(apps, udid, bundle);
  // An app that is not installed and one that is not running give the same error, with exit status
  // 3.
  if (!app || !app->value("running", false)) simError(3, "found nothing to terminate", 3);
  (*app)["running"] = false;
  saveApps(apps);
}

void appContainer(const std::vector<std::string>& args) {
  if (args.size() < 3) fail(64, "Usage: simctl get_app_container <device> <bundle identifier> [<container>]");
  Json root = loadDevices();
  requireDevice(root, args[1]);
  Json apps = loadApps();
  Json* app = findApp(apps, args[1], args[2]);
  if (!app) {
    fail(2, "An error was encountered processing the command (domain=NSPOSIXErrorDomain, code=2):\n"
            "No such file or directory");
  }
  const std::string kind = args.size() > 3 ? args[3] : "app";
  // Only "data" selects the data container; any other word gives the bundle path, as leaving the
  // argument out does.
  writeOut((kind == "data" ? (*app)["dataContainer"] : (*app)["bundlePath"]).get<std::string>() + "\n");
}

// ---- Screen ----

void screenshot(const std::vector<std::string>& args) {
  if (args.size() < 4) fail(64, "Usage: simctl io <device> screenshot [--type=png] <file>");
  Json root = loadDevices();
  Json& device = requireDevice(root, args[1]);
  // Exits with 164 rather than going through requireBooted, which would give 149.
  if (!isBooted(device)) fail(164, "Unable to take screenshot: the device is not booted.");
  // The file is taken from the end, so options between the operation and the file are passed over.
  const std::string destination = args.back();
  // An image that is absent or cannot be decoded gives an empty optional, and the drawn screen is
  // used instead.
  const auto given = stand_in::readPNG(gState / "screens" / (args[1] + ".png"));
  if (!stand_in::writePNG(given ? *given : stand_in::drawScreen(1179, 2556, 0), destination)) {
    fail(2, "Error creating the image: could not write " + destination);
  }
  std::fputs(("Detected file type 'PNG' from extension\nWrote screenshot to: " + destination + "\n").c_str(), stderr);
}

// The recorder is a program of its own (it alone needs the video encoder); it replaces this process, so the
// caller's SIGINT reaches it.
void recordVideo(const std::vector<std::string>& args) {
  const std::string udid = args[1], destination = args.back();
  {
    Json root = loadDevices();
    requireBooted(requireDevice(root, udid), "record video");
  }
  // /proc/self/exe names the real binary even when the program was started through a link, so the
  // recorder is looked for beside the binary and not beside the link.
  const fs::path recorder = fs::read_symlink("/proc/self/exe").parent_path() / "simulator_recorder";
  const fs::path screen = gState / "screens" / (udid + ".png");
  // The recorder watches the screen image, which a stand-in app may write only later.
  std::vector<std::string> words{recorder.string(), destination, screen.string()};
  // Holds pointers into the strings of words, which must stay unchanged until execv; the list has
  // to end with a null pointer.
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // execv discards this process's stdio buffers, so anything still held there would be lost.
  std::fflush(stdout);
  // Returns only on failure. The environment variables set by main and an ignored SIGINT carry
  // over into the recorder.
  execv(recorder.c_str(), argv.data());
  fail(1, "Error: could not start the recorder " + recorder.string() + ": " + std::strerror(errno));
}

// ---- Status bar and pasteboard ----

void statusBar(const std::vector<std::string>& args) {
  if (args.size() < 3) fail(64, "Usage: simctl status_bar <device> [list | clear | override <override arguments>]");
  StateLock lock;
  Json root = loadDevices();
  requireBooted(requireDevice(root, args[1]), "set the status bar");
  Json bars = readJSON(gState / "status_bar.json", Json::object());
  if (args[2] == "override") {
    // Replaces the earlier override as a whole instead of merging with it; with no further
    // arguments an empty array is stored.
    bars[args[1]] = Json(std::vector<std::string>(args.begin() + 3, args.end()));
  } else if (args[2] == "clear") {
    bars.erase(args[1]);
  } else if (args[2] == "list") {
    writeOut(bars.contains(args[1]) ? bars[args[1]].dump() + "\n" : "");
    // Listing changes nothing, so it skips the save below.
    return;
  } else {
    fail(64, "Unknown status_bar operation: " + args[2]);
  }
  writeJSON(gState / "status_bar.json", bars);
}

void pasteboardCopy(const std::string& udid, const std::string& input) {
  Json root = loadDevices();
  requireBooted(requireDevice(root, udid), "copy to the pasteboard");
  writeFile(gState / "pasteboard" / udid, input);
}

// ---- Faults and the log ----

std::string hexBytes(const std::string& hex) {
  // Turns pairs of hex digits into bytes, with white space allowed between pairs: "ff 0a" gives
  // the two bytes 0xFF and 0x0A. This lets a JSON file describe output that is not valid UTF-8.
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size();) {
    if (std::isspace(static_cast<unsigned char>(hex[i]))) {
      ++i;
      continue;
    }
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    i += 2;
  }
  return bytes;
}

void pause(double seconds) {
  // Measured on the steady clock, so setting the system time does not change the wait. Zero or a
  // negative value returns at once.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::string commandKey(const std::vector<std::string>& args) {
  if (args.empty()) return "";
  // For "io U screenshot out.png" the key is "io screenshot". An io with too few words stays "io",
  // which matches no command and ends as an unknown subcommand.
  if (args[0] == "io" && args.size() > 2) return "io " + args[2];
  return args[0];
}

bool standardInputIsDevNull() {
  struct stat in {}, null {};
  // Compares the device number a character device stands for, so it does not matter through which
  // path the null device was opened.
  return fstat(STDIN_FILENO, &in) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(in.st_mode) &&
         in.st_rdev == null.st_rdev;
}

std::string ignoredSignalMask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigIgn:", 0) == 0) {
      const auto start = line.find_first_not_of(" \t", 7);
      return start == std::string::npos ? std::string() : line.substr(start);
    }
  }
  return {};
}

// Records the run before any fault is applied, so a run that is then delayed, killed or made to
// fail still leaves its line. For the same reason the signal mask is the one inherited from the
// caller.
void logRun(const std::vector<std::string>& argv, const std::optional<std::string>& input) {
  Json entry{{"argv", argv}, {"stdinIsDevNull", standardInputIsDevNull()}, {"pid", getpid()}, {"ppid", getppid()},
             {"sigIgn", ignoredSignalMask()}};
  // The key is left out when standard input was not read, which differs from an empty string for
  // input that was empty.
  if (input) entry["stdin"] = *input;
  // Arguments and input may hold bytes that are not UTF-8; by default dump would throw on them,
  // whereas here they are replaced.
  const std::string line = entry.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  // No StateLock is needed: the line goes out in one write to a file opened for appending, so
  // concurrent runs add theirs at the end.
  const int fd = ::open((gState / "log.jsonl").c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
    ::close(fd);
  }
}

}  // namespace

// Works in a fixed order: find the state folder, read the input, log the run, apply the faults for
// this command, then dispatch through the table. Faults that change signals or the environment
// come before the delay and the command, so they hold during both.
int main(int argc, char** argv) {
  const char* configured = std::getenv("TARNWICK_XCRUN_STATE");
  // argv[0] is deliberately not resolved: when the program is started through a link, the default
  // folder lies beside the link, which gives each folder of links its own state.
  gState = configured && *configured ? fs::path(configured) : fs::absolute(fs::path(argv[0])).parent_path() / "simctl-state";
  fs::create_directories(gState);

  std::vector<std::string> all(argv + 1, argv + argc);
  if (all.empty() || all[0] != "simctl") {
    logRun(all, std::nullopt);
    fail(72, "xcrun: error: unable to find utility \"" + (all.empty() ? std::string() : all[0]) + "\", not a developer tool or in PATH");
  }
  const std::vector<std::string> args(all.begin() + 1, all.end());
  const std::string key = commandKey(args);

  // Standard input is read whole, except by the recorder, which runs until it is interrupted.
  std::optional<std::string> input;
  // Reads to the end of the input, so the run waits here until the caller closes its end of a
  // pipe. A terminal is not read at all.
  if (key != "io recordVideo" && !isatty(STDIN_FILENO)) {
    std::ostringstream text;
    text << std::cin.rdbuf();
    input = text.str();
  }
  logRun(all, input);

  const Json faults = readJSON(gState / "faults.json", Json::object());
  const Json fault = faults.value(key, Json::object());
  // Set before the delay below, so a signal that arrives during the delay is ignored as well.
  if (fault.value("ignoreSIGTERM", false)) signal(SIGTERM, SIG_IGN);
  if (fault.value("ignoreSIGINT", false)) signal(SIGINT, SIG_IGN);  // the recorder keeps an ignored SIGINT
  if (fault.contains("recordSeconds")) {
    // Reaches the recorder because execv keeps the environment; the final 1 overwrites a value
    // already set. 1.5 is passed as "1.500000".
    setenv("TARNWICK_STAND_IN_RECORD_SECONDS", std::to_string(fault["recordSeconds"].get<double>()).c_str(), 1);
  }
  if (fault.contains("exitAfterSeconds")) {
    setenv("TARNWICK_STAND_IN_RECORD_EXIT_AFTER_SECONDS",
           std::to_string(fault["exitAfterSeconds"].get<double>()).c_str(), 1);
  }
  if (fault.contains("delaySeconds")) pause(fault["delaySeconds"].get<double>());
  std::string faultError = fault.value("stderr", std::string());
  if (fault.contains("stderrHex")) faultError += hexBytes(fault["stderrHex"]);
  // Tests for the key and not its value, so an exitStatus of 0 also ends the run without acting.
  if (fault.contains("exitStatus")) {
    if (fault.contains("stdout")) writeOut(fault["stdout"]);
    std::fwrite(faultError.data(), 1, faultError.size(), stderr);
    return fault["exitStatus"].get<int>();
  }
  std::fwrite(faultError.data(), 1, faultError.size(), stderr);

  // A fault may replace the normal output; the command still acts.
  std::optional<std::string> replacedOutput;
  if (fault.contains("stdout")) replacedOutput = fault["stdout"].get<std::string>();
  // Comes after "stdout" and so wins when a fault has both. The text is made of lines of 63 x's
  // and a newline: a count of 130 gives two such lines and then "xx".
  if (fault.contains("stdoutBytes")) {
    std::string bytes;
    const size_t count = fault["stdoutBytes"].get<size_t>();
    bytes.reserve(count);
    while (bytes.size() < count) bytes += (bytes.size() % 64 == 63) ? '\n' : 'x';
    replacedOutput = bytes;
  }
  int savedOut = -1;
  // Points descriptor 1 at the null device while the command runs, with a duplicate kept for
  // restoring it. The flush comes first so that text already buffered still goes to the real
  // output.
  if (replacedOutput) {
    std::fflush(stdout);
    savedOut = dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDOUT_FILENO);
    ::close(null);
  }

  // Subcommand (or "io <operation>"), the fewest words it needs after "simctl", and what it does.
  struct Command {
    const char* key;
    // Counts the subcommand itself, so "boot U" has 2. Checking it before run is what makes the
    // args[1] and args[2] used in the table valid.
    size_t words;
    std::function<void()> run;
  };
  const Command commands[] = {
      {"list", 1, [&] { list(args); }},
      {"boot", 2, [&] { boot(args[1]); }},
      {"bootstatus", 2, [&] { bootStatus(args); }},
      {"shutdown", 2, [&] { shutdown(args[1]); }},
      {"clone", 3, [&] { cloneDevice(args[1], args[2]); }},
      {"create", 4, [&] { createDevice(args); }},
      {"install", 3, [&] { install(args[1], args[2]); }},
      {"appinfo", 3, [&] { appInfo(args[1], args[2]); }},
      {"launch", 3, [&] { launch(args); }},
      {"terminate", 3, [&] { terminate(args[1], args[2]); }},
      {"get_app_container", 3, [&] { appContainer(args); }},
      {"io screenshot", 4, [&] { screenshot(args); }},
      {"io recordVideo", 4, [&] { recordVideo(args); }},
      {"status_bar", 3, [&] { statusBar(args); }},
      {"pbcopy", 2, [&] { pasteboardCopy(args[1], input.value_or("")); }},
  };
  // Turns exceptions from JSON access and file operations into an error text and status 1. The
  // fail calls inside are unaffected, as std::exit does not throw.
  try {
    const auto command = std::find_if(std::begin(commands), std::end(commands),
                                      [&](const Command& c) { return key == c.key; });
    if (command == std::end(commands)) fail(64, "Unknown subcommand '" + key + "'");
    if (args.size() < command->words) fail(64, "Usage: simctl " + key + ": missing arguments");
    command->run();
  } catch (const std::exception& e) {
    fail(1, std::string("xcrun stand-in: ") + e.what());
  }

  if (replacedOutput) {
    // Flushed while descriptor 1 still points at the null device, so leftover command output is
    // dropped before the real output returns. A command that ends through fail never gets here, so
    // its replacement text is not written.
    std::fflush(stdout);
    dup2(savedOut, STDOUT_FILENO);
    ::close(savedOut);
    writeOut(*replacedOutput);
  }
  return 0;
}
