#pragma once
// Fixtures of the desktop app tests: environment overrides, stand-in app bundles, and the stand-in opener's log.
#include "helpers/scratch_folder.h"
#include "platform/json/json.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

inline const std::string kStandInOpener = std::string(TARNWICK_SUPPORT_DIR) + "/opener";

// Sets (or, with nullptr, removes) an environment variable for the object's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// folder/"Tarnwick.app" whose "Contents/MacOS/Tarnwick" is a script appending each URL it gets to
// folder/"launched.txt". A script, so /proc names the shell, never the bundle: it is never "running".
inline std::filesystem::path makeStandInApp(const std::filesystem::path& folder) {
  const auto bundle = folder / "Tarnwick.app";
  const auto executable = bundle / "Contents/MacOS/Tarnwick";
  fixtures::writeFile(executable, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/../../../launched.txt\"\n");
  ::chmod(executable.c_str(), 0755);
  return bundle;
}

// The argv of every opener call so far.
inline std::vector<std::vector<std::string>> openerCalls(const std::filesystem::path& log) {
  std::vector<std::vector<std::string>> calls;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) calls.push_back(json::Json::parse(line)["argv"].get<std::vector<std::string>>());
  return calls;
}

// The argv without the program.
inline std::vector<std::string> argumentsOf(const std::vector<std::string>& argv) {
  return {argv.begin() + 1, argv.end()};
}

}  // namespace tarnwick::testing
