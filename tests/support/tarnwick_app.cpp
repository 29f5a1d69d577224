// The stand-in desktop app for the connected-iPhone bridge. Tests copy this binary to
// "<folder>/Tarnwick.app/Contents/MacOS/Tarnwick", so that /proc/PID/exe names the bundle.
//
//   Tarnwick --resident     stays running until killed (to be found among running processes);
//   Tarnwick URL            handles "tarnwick://record-connected-iphone?..." as the app would: reads
//                           "<request_id>.request.json" from the requests folder under $HOME, checks the token, the
//                           action and the file mode (0600), appends one JSON line of what it saw to
//                           $STAND_IN_APP_LOG, then writes the responses of the scenario in $STAND_IN_APP_SCENARIO.
//
// The scenario is a JSON array of steps, each written to "<request_id>.json" after "delayMs":
//   "phase"       the phase (default "completed");
//   "status"      merged into a ready status (a null removes a key, so {"devices":null} drops a required key);
//   "error"       the error object;
//   "requestID"   replaces the request's id, or with null leaves it out;
//   "action"      replaces the action;
//   "raw"         bytes written as they are instead of a response (a half-written file);
// Responses are written atomically unless "raw" is given. An empty scenario never answers. A token that does not
// match answers "failed" with the code "stand_in_token_mismatch".
#include "platform/json/json.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using tarnwick::json::Json;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::map<std::string, std::string> queryItems(const std::string& url) {
  std::map<std::string, std::string> items;
  const auto q = url.find('?');
  if (q == std::string::npos) return items;
  std::string query = url.substr(q + 1);
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string item = query.substr(start, end - start);
    const auto eq = item.find('=');
    if (eq != std::string::npos) items[percentDecoded(item.substr(0, eq))] = percentDecoded(item.substr(eq + 1));
    start = end + 1;
  }
  return items;
}

Json readyStatus() {
  return Json{{"schemaVersion", 1},
              {"updatedAt", "2026-12-01T10:00:00Z"},
              {"state", "ready"},
              {"cameraPermission", "authorized"},
              {"canStart", true},
              {"canStop", false},
              {"devices", Json::array({Json{{"id", "00008140-000A1B2C3D4E5F60"},
                                            {"name", "Test iPhone"},
                                            {"modelID", "iPhone17,1"},
                                            {"marketingName", "iPhone 16 Pro"},
                                            {"screenOff", false}}})}};
}

void writeAtomically(const fs::path& path, const std::string& bytes) {
  const fs::path temporary = path.parent_path() / (".stand-in-" + std::to_string(::getpid()) + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  fs::rename(temporary, path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--resident") {
    for (;;) pause();
  }
  if (argc != 2) return 2;
  const std::string url = argv[1];
  if (url.rfind("tarnwick://record-connected-iphone?", 0) != 0) return 0;
  auto items = queryItems(url);
  const char* home = std::getenv("HOME");
  if (!home) return 2;
  const fs::path folder = fs::path(home) / "Library/Application Support/Tarnwick/MCP/Connected iPhone Requests";
  const std::string requestID = items["request_id"];
  const fs::path requestFile = folder / (requestID + ".request.json");

  Json request = Json::parse(readFile(requestFile), nullptr, false);
  struct stat info {};
  const unsigned mode = ::stat(requestFile.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
  const bool tokenMatches = request.is_object() && request.value("token", "") == items["auth_token"];
  const bool actionMatches = request.is_object() && request.value("action", "") == items["action"];
  if (const char* log = std::getenv("STAND_IN_APP_LOG")) {
    Json seen{{"url", url},           {"query", items},           {"request", request},
              {"mode", mode},         {"tokenMatches", tokenMatches}, {"actionMatches", actionMatches},
              {"exe", fs::read_symlink("/proc/self/exe").string()}};
    std::ofstream(log, std::ios::app) << tarnwick::json::compactText(seen) << "\n";
  }

  Json scenario = Json::array();
  if (const char* file = std::getenv("STAND_IN_APP_SCENARIO")) scenario = Json::parse(readFile(file), nullptr, false);
  if (!scenario.is_array()) return 2;
  if (!tokenMatches || !actionMatches || mode != 0600) {
    scenario = Json::array({Json{{"phase", "failed"},
                                 {"error", {{"code", "stand_in_token_mismatch"},
                                            {"message", "The request did not check out."},
                                            {"suggestions", Json::array()}}}}});
  }
  const fs::path responseFile = folder / (requestID + ".json");
  for (const auto& step : scenario) {
    std::this_thread::sleep_for(std::chrono::milliseconds(step.value("delayMs", 0)));
    if (step.contains("raw")) {
      std::ofstream(responseFile, std::ios::binary | std::ios::trunc) << step["raw"].get<std::string>();
      continue;
    }
    Json status = readyStatus();
    if (step.contains("status")) status.merge_patch(step["status"]);
    Json response{{"requestID", requestID},
                  {"action", items["action"]},
                  {"phase", step.value("phase", "completed")},
                  {"status", status}};
    if (step.contains("requestID")) {
      if (step["requestID"].is_null()) response.erase("requestID");
      else response["requestID"] = step["requestID"];
    }
    if (step.contains("action")) response["action"] = step["action"];
    if (step.contains("error")) response["error"] = step["error"];
    writeAtomically(responseFile, tarnwick::json::compactText(response));
  }
  return 0;
}
