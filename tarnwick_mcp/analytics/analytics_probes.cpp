/*
 * Gathers facts for analytics: install identifiers, the parent process, the system version,
 * whether the user is internal, and the error code in a tool's output. Missing or unreadable
 * sources are skipped or give an absent value or a fallback, and a failed write of the identifier
 * file does not stop the caller. The text helpers work on Unicode characters through ICU; the
 * trimmer cleans the stored identifier and the lowercaser prepares emails for comparison.
 */
#include "tarnwick_mcp/analytics/analytics_probes.h"

#include "platform/json/json.h"
#include "platform/settings/user_defaults.h"
#include "platform/util/atomic_file.h"
#include "platform/util/uuid.h"

#include <sys/utsname.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

namespace tarnwick {
namespace {

using settings::UserDefaults;

// Tab to carriage return and U+0085 are control characters by category, so they are tested by
// value. The separator categories add characters such as the no-break space; the zero-width space
// is in none of them and is kept.
bool isWhitespaceOrNewline(UChar32 c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  const auto type = u_charType(c);
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// An empty file gives an empty string, not an absent value.
std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// A variable of an os-release file, unquoted.
std::optional<std::string> osReleaseValue(const std::string& text, const std::string& name) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(name + "=", 0) != 0) continue;
    std::string value = line.substr(name.size() + 1);
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // An empty assignment does not end the search; a later line with the same name may still
    // supply a value.
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

}  // namespace

// The root locale keeps the result the same on each machine; under Turkish rules "I" would not
// become "i".
std::string analyticsLowercased(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

// Counts characters as a reader sees them, so an accent or emoji sequence is never cut in half.
// With count 1, "e" plus a combining accent is two code points but one character, and both are
// kept.
std::string analyticsPrefix(std::string_view text, std::size_t count) {
  // At most one character per code point: short texts need no segmentation.
  std::size_t codePoints = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx, so counting the others counts code points
  // without decoding.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++codePoints;
  if (codePoints <= count) return std::string(text);

  const icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  int32_t end = 0;
  if (U_SUCCESS(status) && characters) {
    characters->setText(unicode);
    int32_t boundary = characters->first();
    for (std::size_t i = 0; i < count; ++i) {
      const int32_t next = characters->next();
      // The text ran out of characters before count did; boundary already stands at its end.
      if (next == icu::BreakIterator::DONE) break;
      boundary = next;
    }
    end = boundary;
  } else {
    end = unicode.moveIndex32(0, static_cast<int32_t>(count));  // code points when segmentation is unavailable
  }
  std::string out;
  unicode.tempSubString(0, end).toUTF8String(out);
  return out;
}

std::string analyticsTrimmed(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    // Ill-formed bytes decode to a negative value and end the trimming, so they stay in the
    // result.
    if (c < 0 || !isWhitespaceOrNewline(c)) break;
    start = next;
  }
  int32_t end = length;
  // Stopping at start makes text of nothing but whitespace come out empty, without the two ends
  // crossing.
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, start, previous, c);
    if (c < 0 || !isWhitespaceOrNewline(c)) break;
    end = previous;
  }
  return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

// The first domain with a non-empty identifier wins, so the order of kDesktopAppDefaultsDomains
// matters.
std::optional<std::string> appInstallID(const std::filesystem::path& defaultsDirectory) {
  for (const char* domain : kDesktopAppDefaultsDomains) {
    UserDefaults* defaults = UserDefaults::suite(domain, defaultsDirectory);
    if (defaults == nullptr) continue;
    if (auto id = defaults->stringValue("analyticsAppInstallID"); id && !id->empty()) return id;
  }
  return std::nullopt;
}

std::filesystem::path analyticsInstallFilePath(const std::filesystem::path& home) {
  return home / "Library" / "Application Support" / "Tarnwick" / "mcp-analytics-id";
}

// Returns the stored identifier, or makes one and tries to store it for later runs. A file that is
// blank or not valid UTF-8 is replaced. With no home directory each call gives a new identifier.
std::string analyticsInstallFileID(const std::filesystem::path& home) {
  if (home.empty()) return UUID::random().uuidString();
  const auto path = analyticsInstallFilePath(home);
  if (const auto text = readWholeFile(path); text && json::isValidUTF8(*text)) {
    std::string id = analyticsTrimmed(*text);
    if (!id.empty()) return id;
  }
  std::string id = UUID::random().uuidString();
  std::error_code ec;
  // The error is ignored here because the write below fails if the directory is missing, and that
  // is caught.
  std::filesystem::create_directories(path.parent_path(), ec);
  try {
    writeFileAtomically(path, id, 0644);
  } catch (const std::system_error&) {
    // This run keeps its identifier; the next one makes another.
  }
  return id;
}

std::optional<std::string> parentProcessName() {
  const std::string link = "/proc/" + std::to_string(::getppid()) + "/exe";
  char buffer[4096] = {};
  // readlink adds no terminator, so the length n marks the end of the path.
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (n < 1) return std::nullopt;
  std::string path;
  // The round trip through ICU replaces ill-formed bytes, because a Linux path need not be valid
  // UTF-8.
  icu::UnicodeString::fromUTF8(icu::StringPiece(buffer, static_cast<int32_t>(n))).toUTF8String(path);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos || path == "/") return path;
  return path.substr(slash + 1);
}

// One match in one domain is enough. The cached email is lowercased but the set is used as given,
// so excludedEmails must hold lowercase addresses.
bool isInternalUser(const std::set<std::string>& excludedEmails, const std::filesystem::path& defaultsDirectory) {
  for (const char* domain : kDesktopAppDefaultsDomains) {
    UserDefaults* defaults = UserDefaults::suite(domain, defaultsDirectory);
    if (defaults == nullptr) continue;
    const auto email = defaults->stringValue("analyticsCachedUserEmail");
    if (!email) continue;
    if (excludedEmails.contains(analyticsLowercased(*email))) return true;
  }
  return false;
}

// Gives the distribution name with the kernel in parentheses, as in "Example OS 1 (Linux 6.1)", or
// the kernel alone when neither file names the system.
std::string operatingSystemVersionString() {
  std::string kernel = "Linux";
  utsname names{};
  if (::uname(&names) == 0) kernel = std::string(names.sysname) + " " + names.release;
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    const auto text = readWholeFile(file);
    if (!text) continue;
    if (auto pretty = osReleaseValue(*text, "PRETTY_NAME")) return *pretty + " (" + kernel + ")";
  }
  return kernel;
}

// Takes the first item that is a JSON object with an error object holding a string code, such as
// {"error": {"code": "busy", "retryable": true}}. Plain text fails to parse without throwing and
// is passed over. A retryable that is missing or not a boolean counts as false.
ToolErrorCode toolErrorCode(const std::vector<std::string>& textItems) {
  for (const auto& text : textItems) {
    const json::Json envelope = json::Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!envelope.is_object()) continue;
    const auto error = envelope.find("error");
    if (error == envelope.end() || !error->is_object()) continue;
    const auto code = error->find("code");
    if (code == error->end() || !code->is_string()) continue;
    const auto retryable = error->find("retryable");
    return {code->get<std::string>(), retryable != error->end() && retryable->is_boolean() && retryable->get<bool>()};
  }
  return {};
}

}  // namespace tarnwick
