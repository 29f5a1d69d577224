/*
 * Turns the bytes simctl prints into typed values, and decides whether two container paths may be
 * used for seeding. The functions keep no state and can be called in any order. Device listings go
 * through decodeDeviceList and then toSimulatorDevice, which shortens the runtime name. A
 * malformed listing throws, whereas the free-text searches report a miss as nullopt.
 */
#include "TarnwickCore/simulator/simctl_output.h"

#include "platform/json/decoding.h"
#include "TarnwickCore/validation/unicode_text.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>

namespace tarnwick::simctl_output {
namespace {

using json::Json;

// The cast matters: isxdigit is undefined for negative values, which a plain char holding a
// non-ASCII byte can have.
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

SimulatorDevice ListedDevice::toSimulatorDevice() const {
  // isAvailable is not carried over, so filtering by availability has to happen before this
  // conversion.
  return SimulatorDevice{udid, name, state, shortRuntimeName(runtimeIdentifier), runtimeIdentifier,
                         deviceTypeIdentifier};
}

std::vector<ListedDevice> decodeDeviceList(std::string_view bytes) {
  Json root;
  try {
    root = Json::parse(bytes.begin(), bytes.end());
  } catch (const Json::exception&) {
    // Parser exceptions are translated here so that callers meet one error type for both bad
    // syntax and a wrong shape.
    throw json::DecodingError(json::DecodingError::Kind::dataCorrupted,
                              "The simctl device list is not valid JSON.");
  }
  json::requireObject(root, "the simctl device list");
  const Json& devices = json::requiredMember(root, "devices");
  json::requireObject(devices, "the \"devices\" map");

  std::vector<ListedDevice> result;
  for (const auto& [runtime, entries] : devices.items()) {
    json::arrayValue(entries, runtime);
    for (const Json& entry : entries) {
      json::requireObject(entry, "a simulator of \"" + runtime + "\"");
      ListedDevice device;
      device.runtimeIdentifier = runtime;
      device.udid = json::requiredString(entry, "udid");
      device.name = json::requiredString(entry, "name");
      device.state = json::requiredString(entry, "state");
      // A missing key leaves the optional unset, which keeps "not stated" distinct from false.
      if (const Json* available = json::optionalMember(entry, "isAvailable")) {
        device.isAvailable = json::boolValue(*available, "isAvailable");
      }
      if (const Json* type = json::optionalMember(entry, "deviceTypeIdentifier")) {
        device.deviceTypeIdentifier = json::stringValue(*type, "deviceTypeIdentifier");
      }
      result.push_back(std::move(device));
    }
  }
  return result;
}

std::string shortRuntimeName(std::string_view runtimeIdentifier) {
  static constexpr std::string_view kPrefix = "com.apple.CoreSimulator.SimRuntime.";
  std::string remainder;
  for (size_t i = 0; i < runtimeIdentifier.size();) {
    // Drops the prefix wherever it occurs, not just at the start; other characters are copied one
    // by one.
    if (runtimeIdentifier.substr(i, kPrefix.size()) == kPrefix) {
      i += kPrefix.size();
    } else {
      remainder += runtimeIdentifier[i++];
    }
  }
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= remainder.size()) {
    // Clamping npos to the size lets the last piece take the same path. "iOS-18-2" has dashes at 3
    // and 6 and then ends at 8, giving "iOS", "18" and "2"; start becomes 9 and the loop stops.
    // Empty pieces from doubled or outer dashes are skipped.
    const size_t dash = std::min(remainder.find('-', start), remainder.size());
    if (dash > start) pieces.push_back(remainder.substr(start, dash - start));
    start = dash + 1;
  }
  // With fewer than two pieces there is no version to format, so the text is returned with any
  // dashes it has.
  if (pieces.size() < 2) return remainder;
  std::string result = pieces[0] + " ";
  for (size_t i = 1; i < pieces.size(); ++i) {
    if (i > 1) result += ".";
    result += pieces[i];
  }
  return result;
}

std::optional<std::string> extractUDID(std::string_view text) {
  static constexpr int kGroups[] = {8, 4, 4, 4, 12};
  constexpr size_t kLength = 36;
  // The bound guarantees 36 readable characters (32 digits and 4 dashes), so the inner loops need
  // no checks of their own. Neighbouring characters are not examined: if nine hex digits precede
  // the first dash, start 0 fails and start 1 matches.
  for (size_t start = 0; start + kLength <= text.size(); ++start) {
    size_t i = start;
    bool ok = true;
    for (size_t g = 0; g < 5 && ok; ++g) {
      if (g > 0) ok = text[i++] == '-';
      for (int k = 0; k < kGroups[g] && ok; ++k) ok = isHex(text[i++]);
    }
    if (ok) {
      std::string udid(text.substr(start, kLength));
      for (char& c : udid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return udid;
    }
  }
  return std::nullopt;
}

std::optional<std::string> appInfoValue(std::string_view text, std::string_view key) {
  std::string escaped;
  for (char c : key) {
    // Escapes ASCII punctuation so the key matches literally. Letters and digits stay bare because
    // a backslash would give some of them a regex meaning, and bytes from 0x80 up stay bare to
    // keep UTF-8 sequences whole.
    if (!std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80) escaped += '\\';
    escaped += c;
  }
  // The quoted form is tried first, so `"a;b"` yields a;b; an unquoted value ends at the first
  // semicolon and cannot span lines.
  const std::string pattern = escaped + R"re(\s*=\s*(?:"([^"]*)"|([^;\n]*))\s*;)re";
  UErrorCode status = U_ZERO_ERROR;
  // Needs to be a named variable: the matcher refers to this string rather than copying it, so a
  // temporary would dangle.
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  icu::RegexMatcher matcher(icu::UnicodeString::fromUTF8(pattern), input, 0, status);
  if (U_FAILURE(status) || !matcher.find(status) || U_FAILURE(status)) return std::nullopt;
  for (int group : {1, 2}) {
    // A start of -1 means this alternative took no part in the match, unlike a quoted value that
    // matched but is empty.
    if (matcher.start(group, status) < 0 || U_FAILURE(status)) {
      status = U_ZERO_ERROR;
      continue;
    }
    std::string value;
    matcher.group(group, status).toUTF8String(value);
    if (U_FAILURE(status)) return std::nullopt;
    value = unicode::trimmedWhitespaceAndNewlines(value);
    if (value.empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::string outputText(std::string_view bytes) {
  return json::isValidUTF8(bytes) ? std::string(bytes) : std::string();
}

namespace {

std::filesystem::path withoutTrailingSeparator(const std::filesystem::path& path) {
  std::filesystem::path normal = path.lexically_normal();
  // "/a/./b/" normalises to "/a/b/", whose file name is empty, so the parent "/a/b" is taken. "/"
  // has no relative part and stays as it is. Without this, equal folders could compare as
  // different.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

}  // namespace

std::optional<std::string> seedContainerRefusal(const std::filesystem::path& source,
                                                const std::filesystem::path& destination,
                                                const std::optional<std::filesystem::path>& home) {
  if (!source.is_absolute()) {
    return "Refusing to seed app data from " + source.string() + ": the data container path is not absolute.";
  }
  const std::string prefix = "Refusing to seed app data into " + destination.string() + ": ";
  if (!destination.is_absolute()) return prefix + "the data container path is not absolute.";
  const std::filesystem::path normal = withoutTrailingSeparator(destination);
  if (normal == normal.root_path()) return prefix + "it is the root folder.";
  // An unknown or empty home skips this check alone; the other refusals still apply.
  if (home && !home->empty() && normal == withoutTrailingSeparator(*home)) return prefix + "it is the home folder.";
  if (normal == withoutTrailingSeparator(source)) return prefix + "it is the source app's data container.";
  return std::nullopt;
}

bool containsIgnoringCase(std::string_view text, std::string_view phrase) {
  // Lowers byte by byte, which suits ASCII phrases. An empty phrase is found in any text.
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  return lower(text).find(lower(phrase)) != std::string::npos;
}

}  // namespace tarnwick::simctl_output
