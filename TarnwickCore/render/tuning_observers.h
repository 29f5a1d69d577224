#pragma once
// The observer registry of the two tuning objects: observers hear of a setting before and after it changes.
// Registration lasts as long as the returned Observation lives. Thread-safe; observers run on the changing thread
// and must not register or drop observations of the same registry from inside the callback.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tarnwick {

enum class ChangePhase { willChange, didChange };

template <class Setting>
class TuningObservers {
 public:
  using Observer = std::function<void(Setting, ChangePhase)>;

  class Observation {
   public:
    Observation() = default;
    Observation(Observation&& other) noexcept { *this = std::move(other); }
    Observation& operator=(Observation&& other) noexcept {
      reset();
      owner_ = std::exchange(other.owner_, nullptr);
      id_ = other.id_;
      return *this;
    }
    ~Observation() { reset(); }
    void reset() {
      if (owner_) owner_->remove(id_);
      owner_ = nullptr;
    }

   private:
    friend class TuningObservers;
    Observation(TuningObservers* owner, std::uint64_t id) : owner_(owner), id_(id) {}
    TuningObservers* owner_ = nullptr;  // not owned; the tuning object outlives its observations
    std::uint64_t id_ = 0;
  };

  [[nodiscard]] Observation add(Observer observer) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = nextId_++;
    observers_.emplace_back(id, std::move(observer));
    return Observation(this, id);
  }

  void notify(Setting setting, ChangePhase phase) const {
    std::vector<Observer> copy;
    {
      std::lock_guard lock(mutex_);
      for (const auto& entry : observers_) copy.push_back(entry.second);
    }
    for (const auto& observer : copy) observer(setting, phase);
  }

 private:
  void remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
  }

  mutable std::mutex mutex_;
  std::vector<std::pair<std::uint64_t, Observer>> observers_;
  std::uint64_t nextId_ = 1;
};

}  // namespace tarnwick
