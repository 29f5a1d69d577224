/*
 * Sets up a folder with a linked xcrun and a state folder beside it, and exchanges devices,
 * faults, logged calls and other state through files there. The object caches none of this, so
 * each query reads the files as they are at that moment. The setters rewrite a whole file each
 * time. A missing log, pasteboard or status bar file is an ordinary state, while the device list
 * has to exist before it is read.
 */
#include "helpers/stand_in_xcrun.h"

#include <sstream>
#include <stdexcept>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using json::Json;

using fixtures::readFile;
using fixtures::writeFile;

// Writes two digits per byte, high half first, so "A" gives "41". The unsigned type matters: a
// negative char would give a negative index.
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

// Quotes stay as they are because the result goes between tags, not into an attribute. "a<b"
// becomes "a&lt;b".
std::string xmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

StandInXcrun::StandInXcrun() {
  fs::create_symlink(TARNWICK_SUPPORT_DIR "/xcrun", root() / "xcrun");
  fs::create_directories(stateFolder());
  // Writes an empty list at once, since deviceList would fail to parse the empty text of a missing
  // file.
  setDevices({});
}

void StandInXcrun::setDevices(const std::vector<Device>& devices) {
  Json list{{"devices", Json::object()}};
  for (const auto& d : devices) {
    Json entry{{"udid", d.udid}, {"name", d.name}, {"state", d.state}};
    // An unset optional leaves its key out altogether, which differs from writing false or an
    // empty string.
    if (d.isAvailable) entry["isAvailable"] = *d.isAvailable;
    if (d.deviceTypeIdentifier) entry["deviceTypeIdentifier"] = *d.deviceTypeIdentifier;
    // The first device of a runtime creates its array and later ones join it, so a runtime without
    // devices does not appear.
    list["devices"][d.runtimeIdentifier].push_back(entry);
  }
  setDeviceList(list);
}

void StandInXcrun::setDeviceList(const Json& list) { writeFile(stateFolder() / "devices.json", list.dump(2)); }

Json StandInXcrun::deviceList() const { return Json::parse(readFile(stateFolder() / "devices.json")); }

std::optional<std::string> StandInXcrun::stateOf(const std::string& udid) const {
  const Json list = deviceList();
  for (const auto& [runtime, entries] : list["devices"].items()) {
    for (const auto& entry : entries) {
      // The first match wins. A device without a state gives an empty string, while nullopt means
      // that no entry has this udid.
      if (entry.value("udid", "") == udid) return entry.value("state", "");
    }
  }
  return std::nullopt;
}

void StandInXcrun::setFault(const std::string& command, const Fault& fault) {
  const fs::path path = stateFolder() / "faults.json";
  // Starts from the stored faults so that other commands keep theirs. The named command's entry is
  // then replaced whole, not merged with its earlier one.
  Json faults = fs::exists(path) ? Json::parse(readFile(path)) : Json::object();
  Json entry = Json::object();
  // Tests for presence, not value, so an exit status explicitly set to 0 is still written.
  if (fault.exitStatus) entry["exitStatus"] = *fault.exitStatus;
  // Travels as hex because a JSON string must be valid UTF-8, and dump throws on bytes that are
  // not.
  if (!fault.standardError.empty()) entry["stderrHex"] = hex(fault.standardError);
  if (fault.standardOutput) entry["stdout"] = *fault.standardOutput;
  if (fault.standardOutputBytes) entry["stdoutBytes"] = *fault.standardOutputBytes;
  if (fault.delaySeconds > 0) entry["delaySeconds"] = fault.delaySeconds;
  if (fault.ignoreSIGTERM) entry["ignoreSIGTERM"] = true;
  if (fault.ignoreSIGINT) entry["ignoreSIGINT"] = true;
  if (fault.recordSeconds) entry["recordSeconds"] = *fault.recordSeconds;
  if (fault.exitAfterSeconds) entry["exitAfterSeconds"] = *fault.exitAfterSeconds;
  faults[command] = entry;
  writeFile(path, faults.dump(2));
}

// Removing a file that does not exist is no error, so this may be called with no fault set. The
// same holds for clearLog.
void StandInXcrun::clearFaults() { fs::remove(stateFolder() / "faults.json"); }

// Parses one JSON value per line. A log that is missing or was cleared reads as empty text and
// gives no entries.
std::vector<Json> StandInXcrun::logEntries() const {
  std::vector<Json> entries;
  std::istringstream lines(readFile(stateFolder() / "log.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) entries.push_back(Json::parse(line));
  }
  return entries;
}

std::vector<std::vector<std::string>> StandInXcrun::invocations() const {
  std::vector<std::vector<std::string>> result;
  for (const auto& entry : logEntries()) result.push_back(entry["argv"].get<std::vector<std::string>>());
  return result;
}

void StandInXcrun::clearLog() { fs::remove(stateFolder() / "log.jsonl"); }

fs::path StandInXcrun::makeAppBundle(const std::string& bundleIdentifier,
                                     const std::optional<std::string>& displayName,
                                     const std::optional<std::string>& bundleName,
                                     const std::optional<std::string>& executableName) const {
  // The executable name takes precedence: "Demo" gives apps/Demo.app, and without it the bundle
  // identifier names the folder. A second call with the same name overwrites the first Info.plist.
  const fs::path bundle = root() / "apps" / ((executableName ? *executableName : bundleIdentifier) + ".app");
  std::string plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n";
  // An absent value leaves its key out of the plist, while an empty string still writes the key
  // with an empty element.
  auto add = [&](const char* key, const std::optional<std::string>& value) {
    if (value) plist += std::string("  <key>") + key + "</key>\n  <string>" + xmlEscape(*value) + "</string>\n";
  };
  add("CFBundleIdentifier", bundleIdentifier);
  add("CFBundleDisplayName", displayName);
  add("CFBundleName", bundleName);
  add("CFBundleExecutable", executableName);
  plist += "</dict>\n</plist>\n";
  writeFile(bundle / "Info.plist", plist);
  return bundle;
}

std::optional<std::string> StandInXcrun::pasteboard(const std::string& udid) const {
  const fs::path path = stateFolder() / "pasteboard" / udid;
  // Checked first because readFile would return an empty string for a missing file, just as for an
  // empty pasteboard.
  if (!fs::exists(path)) return std::nullopt;
  return readFile(path);
}

std::optional<std::vector<std::string>> StandInXcrun::statusBarOverride(const std::string& udid) const {
  const fs::path path = stateFolder() / "status_bar.json";
  if (!fs::exists(path)) return std::nullopt;
  const Json bars = Json::parse(readFile(path));
  // A device without an entry gives the same nullopt as a missing file; an empty list means an
  // entry that holds no words.
  if (!bars.contains(udid)) return std::nullopt;
  return bars[udid].get<std::vector<std::string>>();
}

}  // namespace tarnwick::testing
