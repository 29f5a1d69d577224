#include "TarnwickCore/render/artwork_memo.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/image/blur.h"
#include "platform/util/no_destructor.h"

namespace tarnwick::ArtworkMemo {
namespace {

// Two frames cover a session that alternates colours or devices; more would hold memory few sessions use.
constexpr std::size_t kDefaultCapacity = 2;

// The decoded artwork (level 0) and its halvings made so far (level n: 2ⁿ times smaller).
using Levels = std::vector<std::shared_ptr<const Image>>;

struct Entry {
  std::string identity;
  Levels levels;
};

struct Memo {
  std::mutex mutex;
  std::deque<Entry> entries;  // most recently used first
  std::size_t capacity = kDefaultCapacity;
};

// Never destroyed: a call still styling while the process exits must not meet a destroyed memo.
Memo& memo() {
  static NoDestructor<Memo> instance;
  return *instance;
}

bool halvable(const Image& image, double drawnWidth, double drawnHeight) {
  return drawnWidth > 0 && drawnHeight > 0 && drawnWidth * 2 <= image.width() && drawnHeight * 2 <= image.height();
}

// Extends `levels` until the last one is the level to draw from.
void extend(Levels& levels, double drawnWidth, double drawnHeight) {
  while (halvable(*levels.back(), drawnWidth, drawnHeight))
    levels.push_back(std::make_shared<const Image>(image::boxReduce(*levels.back(), 2, 2)));
}

// The level to draw from, among those already made.
std::size_t levelFor(const Levels& levels, double drawnWidth, double drawnHeight) {
  std::size_t level = 0;
  while (level + 1 < levels.size() && halvable(*levels[level], drawnWidth, drawnHeight)) ++level;
  return level;
}

}  // namespace

std::shared_ptr<const Image> image(const AssetProviding& assets, std::string_view name, double drawnWidth,
                                   double drawnHeight) {
  const std::optional<std::string> files = assets.fileIdentity(name);
  const bool memoised = files && !files->empty();
  const std::string identity = memoised ? std::string(name) + '\n' + *files : std::string();

  Levels levels;
  if (memoised) {
    Memo& m = memo();
    const std::lock_guard lock(m.mutex);
    const auto found =
        std::find_if(m.entries.begin(), m.entries.end(), [&](const Entry& e) { return e.identity == identity; });
    if (found != m.entries.end()) {
      levels = found->levels;
      std::rotate(m.entries.begin(), found, found + 1);
    }
  }
  if (!levels.empty()) {
    const std::size_t level = levelFor(levels, drawnWidth, drawnHeight);
    if (!halvable(*levels[level], drawnWidth, drawnHeight)) return levels[level];
  }

  // Decoded and halved outside the lock: another thread may do the same work meanwhile, which costs time, not
  // results.
  if (levels.empty()) {
    auto decoded = assets.image(name);
    if (!decoded) return nullptr;
    levels.push_back(std::make_shared<const Image>(std::move(*decoded)));
  }
  extend(levels, drawnWidth, drawnHeight);
  if (memoised) {
    Memo& m = memo();
    const std::lock_guard lock(m.mutex);
    const auto found =
        std::find_if(m.entries.begin(), m.entries.end(), [&](const Entry& e) { return e.identity == identity; });
    if (found == m.entries.end()) {
      m.entries.push_front({identity, levels});
      while (m.entries.size() > m.capacity) m.entries.pop_back();
    } else if (found->levels.size() < levels.size()) {
      found->levels = levels;
    }
  }
  return levels.back();
}

void setCapacity(std::size_t artworks) {
  Memo& m = memo();
  const std::lock_guard lock(m.mutex);
  m.capacity = artworks;
  while (m.entries.size() > m.capacity) m.entries.pop_back();
}

}  // namespace tarnwick::ArtworkMemo
