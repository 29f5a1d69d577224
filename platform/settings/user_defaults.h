#pragma once
// User defaults: named settings in defaults domains, one JSON object file "<domain>.json" per domain under
// defaultsDirectory() (platform/settings/user_folders.h).
//
// There is one UserDefaults object per domain file for the whole process (standard() and suite() hand out the
// same object, which lives until the process ends), so readers see in-process writes at once and observers hear
// of them. Reads also pick up changes other processes made to the file. A write merges into the file's current
// content and replaces the file atomically. Writes never throw: a value that cannot be stored leaves everything
// unchanged and the call returns false. A file that is not a JSON object reads as empty; before the first write
// replaces it, it is moved aside to "<domain>.json.corrupt", so nothing is lost. All members are thread-safe.
#include "platform/json/json.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::settings {

using json::Json;

// The domain of the process's own settings (tuning values, tap offsets).
inline constexpr const char* kStandardDomain = "tarnwick-mcp";

class UserDefaults {
 public:
  // Told the key after a value was written or removed in this process; runs on the writing thread, after the write.
  using Observer = std::function<void(const std::string& key)>;

  // Keeps an observer registered while it lives. Once its destructor has returned the observer is not called again.
  class Observation {
   public:
    Observation() = default;
    Observation(Observation&& other) noexcept;
    Observation& operator=(Observation&& other) noexcept;
    ~Observation();

   private:
    friend class UserDefaults;
    Observation(UserDefaults* owner, std::uint64_t id) : owner_(owner), id_(id) {}
    void reset();
    UserDefaults* owner_ = nullptr;  // not owned; defaults objects live until the process ends
    std::uint64_t id_ = 0;
  };

  // The kStandardDomain store in the current defaultsDirectory().
  static UserDefaults& standard();
  // The store of a domain; nullptr when the name cannot name a domain file (see isValidDomainName) or there is
  // no defaults folder.
  static UserDefaults* suite(std::string_view domain);
  static UserDefaults* suite(std::string_view domain, const std::filesystem::path& directory);
  // Non-empty, at most 200 bytes, valid UTF-8, no '/' or NUL, not "." or "..".
  static bool isValidDomainName(std::string_view domain);

  // Only the process-wide registry makes these objects.
  class Key {
    friend struct DefaultsRegistry;
    Key() = default;
  };
  UserDefaults(Key, std::string domain, std::filesystem::path path);
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  const std::string& domain() const { return domain_; }
  const std::filesystem::path& filePath() const { return path_; }

  // The stored value, of any JSON kind.
  std::optional<Json> object(const std::string& key) const;
  // A stored number; a stored boolean counts as 1 or 0. Anything else (text included) is no value.
  std::optional<double> doubleValue(const std::string& key) const;
  // A stored boolean; a stored number counts as true when it is not 0.
  std::optional<bool> boolValue(const std::string& key) const;
  // A stored string.
  std::optional<std::string> stringValue(const std::string& key) const;

  // Stores and persists one value. False, with nothing changed, for a null or non-finite value, text that is not
  // valid UTF-8, or a file that cannot be written.
  bool set(const std::string& key, Json value);
  bool setDouble(const std::string& key, double value) { return set(key, Json(value)); }
  bool setBool(const std::string& key, bool value) { return set(key, Json(value)); }
  bool setString(const std::string& key, std::string value) { return set(key, Json(std::move(value))); }
  // Removes a key; true when it is absent afterwards.
  bool remove(const std::string& key);

  [[nodiscard]] Observation observe(Observer observer);

 private:

  struct FileStamp {
    bool exists = false;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
  };

  void reloadIfChangedLocked() const;
  bool writeLocked(Json next);
  void notify(const std::string& key);
  void removeObserver(std::uint64_t id);

  const std::string domain_;
  const std::filesystem::path path_;

  mutable std::mutex mutex_;           // guards values_, stamp_, corrupt_
  mutable Json values_ = Json::object();
  mutable FileStamp stamp_;            // of the file content values_ came from
  mutable bool corrupt_ = false;       // the file on disk is not a JSON object

  std::recursive_mutex deliveryMutex_;  // held while observers run and while one is removed
  std::vector<std::pair<std::uint64_t, std::shared_ptr<Observer>>> observers_;  // guarded by deliveryMutex_
  std::uint64_t nextObserverId_ = 1;
};

}  // namespace tarnwick::settings
