#pragma once
// The value type of analytics event properties and the probes behind the analytics service: the desktop app's
// install identifier, the server's own persistent install identifier, the parent process, the internal-user
// check, the operating system and the error code of a tool result. No probe ever fails: one that cannot answer
// returns nothing, false or a fresh value.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnwick {

// One event property: sent as a JSON string, integer, number or boolean.
using AnalyticsPrimitive = std::variant<std::string, std::int64_t, double, bool>;
using AnalyticsProperties = std::map<std::string, AnalyticsPrimitive>;

// The desktop app's release and debug defaults domains, searched in this order; read, never written.
inline constexpr const char* kDesktopAppDefaultsDomains[] = {"com.mossglade.Tarnwick", "com.mossglade.Tarnwick.debug"};

// The desktop app's install identifier: the first non-empty "analyticsAppInstallID" string of its domains.
std::optional<std::string> appInstallID(const std::filesystem::path& defaultsDirectory);

// "Library/Application Support/Tarnwick/mcp-analytics-id" under `home`.
std::filesystem::path analyticsInstallFilePath(const std::filesystem::path& home);

// The trimmed text of the identity file when it holds any; otherwise a new upper-case UUID, stored atomically when
// possible (failures ignored) and used for this run either way.
std::string analyticsInstallFileID(const std::filesystem::path& home);

// The file name of the parent process's executable.
std::optional<std::string> parentProcessName();

// True when the e-mail address the desktop app cached, lower-cased and untrimmed, is one of `excludedEmails`
// (stored lower-case).
bool isInternalUser(const std::set<std::string>& excludedEmails, const std::filesystem::path& defaultsDirectory);

// The operating system's name and version, such as "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0-18-amd64)".
std::string operatingSystemVersionString();

struct ToolErrorCode {
  std::optional<std::string> code;
  bool retryable = false;
};
// The `error.code` and `error.retryable` of the first text item that is a JSON envelope with a string code.
ToolErrorCode toolErrorCode(const std::vector<std::string>& textItems);

// Text rules shared with the analytics service.
// Full Unicode lower-casing, independent of the locale.
std::string analyticsLowercased(std::string_view text);
// The first `count` user-perceived characters (grapheme clusters) of UTF-8 text.
std::string analyticsPrefix(std::string_view text, std::size_t count);
// Removes white space and line breaks (Unicode's) at both ends.
std::string analyticsTrimmed(std::string_view text);

}  // namespace tarnwick
