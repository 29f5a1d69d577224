/*
 * Keeps one live settings store per JSON file and hands out references to it from a registry keyed
 * by path. A read takes the store's mutex, compares the file's stat data with the stamp of the
 * cached content, parses the file again if they differ, and returns a copy. A write refreshes the
 * cache in the same way, edits a copy of it, replaces the file, and tells observers once the mutex
 * is released. Values and observers have separate locks, so an observer can call back into the
 * store that is notifying it.
 */
#include "platform/settings/user_defaults.h"

#include "platform/settings/user_folders.h"
#include "platform/util/atomic_file.h"
#include "platform/util/no_destructor.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

namespace tarnwick::settings {

// Every domain store of the process, by file path.
struct DefaultsRegistry {
  std::mutex mutex;
  // Map nodes never move and no entry is erased, so references handed out stay valid while other
  // stores are added.
  std::map<std::filesystem::path, UserDefaults> stores;

  UserDefaults& store(const std::string& domain, const std::filesystem::path& path) {
    std::lock_guard lock(mutex);
    // Builds the store in place, since it can be neither copied nor moved; for a path already
    // present, nothing is built and the existing store is returned.
    auto [it, inserted] = stores.try_emplace(path, UserDefaults::Key{}, domain, path);
    return it->second;
  }
};

namespace {

DefaultsRegistry& registry() {
  static NoDestructor<DefaultsRegistry> instance;
  return *instance;
}

// Values JSON cannot carry honestly are refused rather than stored in another form.
bool isStorable(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary:
      return false;
    case Json::value_t::number_float:
      return std::isfinite(value.get<double>());
    case Json::value_t::string:
      return json::isValidUTF8(value.get_ref<const std::string&>());
    case Json::value_t::array:
    case Json::value_t::object:
      // A trial encoding: it finds invalid text nested at any depth, which the string case above
      // sees only at the top level.
      try {
        (void)json::compactText(value);
        return true;
      } catch (const json::EncodingError&) {
        return false;
      }
    default:
      return true;
  }
}

}  // namespace

UserDefaults::Observation::Observation(Observation&& other) noexcept : owner_(other.owner_), id_(other.id_) {
  // Without an owner, the moved-from object's destructor does nothing, so the registration ends
  // once, with the new holder.
  other.owner_ = nullptr;
}

UserDefaults::Observation& UserDefaults::Observation::operator=(Observation&& other) noexcept {
  if (this != &other) {
    // Ends the registration held so far; otherwise its id would be lost and that observer could
    // never be removed.
    reset();
    owner_ = other.owner_;
    id_ = other.id_;
    other.owner_ = nullptr;
  }
  return *this;
}

UserDefaults::Observation::~Observation() { reset(); }

void UserDefaults::Observation::reset() {
  if (owner_ != nullptr) owner_->removeObserver(id_);
  owner_ = nullptr;
}

UserDefaults::UserDefaults(Key, std::string domain, std::filesystem::path path)
    : domain_(std::move(domain)), path_(std::move(path)) {}

UserDefaults& UserDefaults::standard() {
  if (UserDefaults* defaults = suite(kStandardDomain)) return *defaults;
  // No home folder at all: settings still work for this process, from a file that is never found again.
  return *suite(kStandardDomain, std::filesystem::temp_directory_path() / "tarnwick-defaults");
}

UserDefaults* UserDefaults::suite(std::string_view domain) { return suite(domain, defaultsDirectory()); }

UserDefaults* UserDefaults::suite(std::string_view domain, const std::filesystem::path& directory) {
  if (!isValidDomainName(domain) || directory.empty()) return nullptr;
  const std::string name(domain);
  // Normalising makes spellings of one folder share a store: "/a/x/../b" and "/a/b" both give
  // "/a/b/name.json". It works on the text alone, so symbolic links are not resolved.
  return &registry().store(name, directory.lexically_normal() / (name + ".json"));
}

bool UserDefaults::isValidDomainName(std::string_view domain) {
  return !domain.empty() && domain.size() <= 200 && domain != "." && domain != ".." &&
         domain.find('/') == std::string_view::npos && domain.find('\0') == std::string_view::npos &&
         json::isValidUTF8(domain);
}

// The caller must hold mutex_. Const readers can call this because the cached fields are mutable.
void UserDefaults::reloadIfChangedLocked() const {
  FileStamp now;
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0) {
    now.exists = true;
    now.device = st.st_dev;
    now.inode = st.st_ino;
    now.size = static_cast<std::uint64_t>(st.st_size);
    now.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  }
  // A missing file matches the default stamp, so a store whose file was never written keeps its
  // initial empty object.
  if (now == stamp_) return;
  // The stamp is taken before the content is read. If the file is replaced in between, the next
  // call sees a different stamp and reads again, rather than keeping old content under a new
  // stamp.
  stamp_ = now;
  values_ = Json::object();
  corrupt_ = false;
  if (!now.exists) return;
  std::ifstream in(path_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // With exceptions off, malformed text yields a discarded value, which is not an object, so it
  // takes the same path as a valid array or number.
  Json parsed = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_object()) {
    values_ = std::move(parsed);
  } else {
    corrupt_ = true;
  }
}

std::optional<Json> UserDefaults::object(const std::string& key) const {
  std::lock_guard lock(mutex_);
  reloadIfChangedLocked();
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

std::optional<double> UserDefaults::doubleValue(const std::string& key) const {
  const auto value = object(key);
  if (!value) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
  return std::nullopt;
}

std::optional<bool> UserDefaults::boolValue(const std::string& key) const {
  const auto value = object(key);
  if (!value) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0.0;
  return std::nullopt;
}

std::optional<std::string> UserDefaults::stringValue(const std::string& key) const {
  const auto value = object(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool UserDefaults::writeLocked(Json next) {
  std::string text;
  try {
    // Encoding comes before any disk step, so a value that fails here leaves the file untouched.
    text = json::prettyText(next);
  } catch (const json::EncodingError&) {
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  if (corrupt_) {
    auto aside = path_;
    aside += ".corrupt";
    if (::rename(path_.c_str(), aside.c_str()) != 0) return false;
  }
  try {
    writeFileAtomically(path_, text, 0600);
  } catch (const std::system_error&) {
    return false;
  }
  values_ = std::move(next);
  corrupt_ = false;
  // The default stamp differs from that of any existing file, which forces the reload below to
  // take effect.
  stamp_ = FileStamp{};
  reloadIfChangedLocked();  // takes the new file's stamp; its content is what was just written
  return true;
}

bool UserDefaults::set(const std::string& key, Json value) {
  if (!json::isValidUTF8(key) || !isStorable(value)) return false;
  {
    std::lock_guard lock(mutex_);
    reloadIfChangedLocked();
    // Edits go to a copy, so a failed write leaves the cached values as they were.
    Json next = values_;
    next[key] = std::move(value);
    if (!writeLocked(std::move(next))) return false;
  }
  // Runs after mutex_ is released: that mutex is not recursive, and an observer reading this store
  // would otherwise lock it twice.
  notify(key);
  return true;
}

bool UserDefaults::remove(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    reloadIfChangedLocked();
    // An absent key counts as success, with no write and no notification.
    if (!values_.contains(key)) return true;
    Json next = values_;
    next.erase(key);
    if (!writeLocked(std::move(next))) return false;
  }
  notify(key);
  return true;
}

UserDefaults::Observation UserDefaults::observe(Observer observer) {
  std::lock_guard lock(deliveryMutex_);
  const std::uint64_t id = nextObserverId_++;
  observers_.emplace_back(id, std::make_shared<Observer>(std::move(observer)));
  return Observation(this, id);
}

void UserDefaults::removeObserver(std::uint64_t id) {
  // Waits for a delivery running on another thread, while the recursive mutex lets an observer
  // remove itself during its own call.
  std::lock_guard lock(deliveryMutex_);
  std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

void UserDefaults::notify(const std::string& key) {
  std::lock_guard lock(deliveryMutex_);
  // A copy, so an observer may add or remove observers while it runs.
  const auto observers = observers_;
  for (const auto& [id, observer] : observers) {
    // Checked again before each call, because an earlier observer may have removed this one. One
    // added during delivery is not in the copy and first hears of the next change.
    const bool stillRegistered =
        std::any_of(observers_.begin(), observers_.end(), [id = id](const auto& entry) { return entry.first == id; });
    if (stillRegistered) (*observer)(key);
  }
}

}  // namespace tarnwick::settings
