/*
 * Loads preset lists from JSON files and picks presets out of them. Both public loaders go through
 * readPresetFile, which turns the failures it meets into an empty list plus a line on standard
 * error, so load and bundledFirst can choose between the two sources by testing for emptiness
 * alone. The only state kept between calls is the set of failures already reported, which a mutex
 * guards. The lookup by name opens no file: it works on the list its caller passes in.
 */
#include "TarnwickCore/model/preset_library.h"

#include "platform/util/no_destructor.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <unordered_set>

namespace tarnwick {
namespace {

// Every call loads the presets afresh: a bad file is reported once per version of it (path, size, modification
// time), not on every call. One whole line in one write, so that lines of concurrent calls do not interleave.
void reportIgnoredFile(const std::filesystem::path& file, const std::string& reason) {
  const std::string line = "tarnwick-mcp: ignored presets file " + file.string() + ": " + reason + "\n";
  struct stat info {};
  // The key begins with the whole message, so the same file failing for a different reason is
  // reported again. When stat fails, the message alone is the key, and that failure is then
  // reported once per process.
  std::string version = line;
  if (::stat(file.c_str(), &info) == 0)
    version += std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
               std::to_string(info.st_mtim.tv_nsec) + ":" + std::to_string(info.st_ino);
  static std::mutex mutex;
  static NoDestructor<std::set<std::string>> reported;
  {
    // The lock covers only the lookup and insertion, so a slow standard error does not hold up
    // other threads here.
    std::lock_guard lock(mutex);
    if (!reported->insert(version).second) return;
  }
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

std::vector<Preset> readPresetFile(const std::optional<std::filesystem::path>& url) {
  if (!url) return {};
  std::error_code ec;
  // Errors other than "not found", such as a denied permission, do not stop here: they fall
  // through to the open below, which supplies the reason text from errno.
  const auto status = std::filesystem::status(*url, ec);
  if (status.type() == std::filesystem::file_type::not_found) return {};  // no library is a normal state
  // On POSIX systems opening a folder for reading can succeed and fail only at the first read, so
  // folders are caught before the open.
  if (status.type() == std::filesystem::file_type::directory) {
    reportIgnoredFile(*url, "it is a folder");
    return {};
  }
  std::ifstream in(*url, std::ios::binary);
  if (!in) {
    reportIgnoredFile(*url, std::strerror(errno));
    return {};
  }
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    reportIgnoredFile(*url, "read error");
    return {};
  }

  // With exceptions off, a syntax error yields a discarded value instead of a throw. An existing
  // but empty file ends up there too, and is reported, unlike a missing one.
  const Json document = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) {
    reportIgnoredFile(*url, "not valid JSON");
    return {};
  }
  if (!document.is_array()) {
    reportIgnoredFile(*url, "not a JSON array of presets");
    return {};
  }
  std::vector<Preset> presets;
  presets.reserve(document.size());
  for (std::size_t i = 0; i < document.size(); ++i) {
    try {
      presets.push_back(Preset::fromJSON(document[i]));
    } catch (const std::exception& e) {  // a DecodingError in practice; no reader may fail the caller
      reportIgnoredFile(*url, "preset at index " + std::to_string(i) + ": " + e.what());
      // Presets decoded before the bad one are dropped as well: if index 2 of 5 throws, the caller
      // gets none, not two.
      return {};
    }
  }
  return presets;
}

std::string homeFolder() {
  // A HOME that is set but empty is treated like an unset one, and the user database is asked
  // instead.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  struct passwd pw {};
  struct passwd* result = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir) {
    // pw_dir points into the local buffer, so it must become a std::string before this function
    // returns.
    return result->pw_dir;
  }
  return "/";
}

// The full Unicode lower-case mapping, as UTF-8.
std::string lowercased(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps matching independent of the user's language; under Turkish rules "I"
  // would become a dotless i and "MINIMAL" would no longer match "minimal".
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

PresetLibrary::Path PresetLibrary::defaultUserLibraryURL() {
  return Path(homeFolder()) / "Library/Application Support/Tarnwick/Presets/presets.json";
}

std::vector<Preset> PresetLibrary::loadUserLibrary(const Path& userLibraryURL) { return readPresetFile(userLibraryURL); }

std::vector<Preset> PresetLibrary::loadBuiltIns(const std::optional<Path>& builtInsURL) {
  return readPresetFile(builtInsURL);
}

std::vector<Preset> PresetLibrary::load(const Path& userLibraryURL, const std::optional<Path>& builtInsURL) {
  auto user = loadUserLibrary(userLibraryURL);
  // The built-in file is not opened when the user has presets, so a fault in it goes unreported on
  // this path.
  if (!user.empty()) return user;
  return loadBuiltIns(builtInsURL);
}

std::vector<Preset> PresetLibrary::bundledFirst(const std::optional<Path>& builtInsURL, const Path& userLibraryURL) {
  std::vector<Preset> result = loadBuiltIns(builtInsURL);
  // Holds built-in ids only and is not extended while user presets are appended, so two user
  // presets sharing an id are both kept.
  std::unordered_set<UUID> builtInIDs;
  for (const auto& p : result) builtInIDs.insert(p.id);
  for (auto& p : loadUserLibrary(userLibraryURL)) {
    if (!p.isBuiltIn && !builtInIDs.contains(p.id)) result.push_back(std::move(p));
  }
  // Both lists can come out empty here although the user file has presets, namely when all of them
  // carry the isBuiltIn flag. load reads the files again without that filter and returns them.
  if (result.empty()) return load(userLibraryURL, builtInsURL);
  return result;
}

std::optional<Preset> PresetLibrary::preset(std::string_view name, LibraryItemKind preferring,
                                            AspectRatioPreset supporting, const std::vector<Preset>& presets) {
  const std::string target = lowercased(name);
  std::vector<const Preset*> matches;
  for (const auto& p : presets) {
    if (lowercased(p.name) == target) matches.push_back(&p);
  }
  // Pointers into `presets` avoid copying candidates; only the chosen preset is copied, on return.
  std::vector<const Preset*> pool;
  const std::string key(rawValue(supporting));
  for (const Preset* p : matches) {
    if (p->ratioConfigs.contains(key)) pool.push_back(p);
  }
  // The ratio is a preference, not a requirement: if two presets match the name and neither has a
  // configuration for it, both stay candidates. Only a name without a match gives nothing.
  if (pool.empty()) pool = matches;
  if (pool.empty()) return std::nullopt;
  for (const Preset* p : pool) {
    if (p->mediaKind == preferring) return *p;
  }
  return *pool.front();
}

}  // namespace tarnwick
