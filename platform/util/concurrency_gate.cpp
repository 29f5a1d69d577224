/*
 * Admits holders by ticket: a caller queues a number and sleeps until it is at the front and a
 * place is free. The pass it gets gives the place back when released or destroyed, which wakes the
 * waiters to check again. Passes keep a plain pointer to the gate, so the gate must outlive them.
 */
#include "platform/util/concurrency_gate.h"

#include <algorithm>
#include <utility>

#include "platform/util/cancellation.h"

namespace tarnwick {

ConcurrencyGate::Pass& ConcurrencyGate::Pass::operator=(Pass&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::exchange(other.gate_, nullptr);
  }
  return *this;
}

void ConcurrencyGate::Pass::release() {
  // Clearing the pointer first makes a second release do nothing.
  if (ConcurrencyGate* gate = std::exchange(gate_, nullptr)) gate->leave();
}

ConcurrencyGate::ConcurrencyGate(int capacity, std::function<void()> idleAction)
    : capacity_(std::max(1, capacity)), idleAction_(std::move(idleAction)) {}

ConcurrencyGate::Pass ConcurrencyGate::enter(std::stop_token token) {
  std::unique_lock lock(mutex_);
  if (token.stop_requested()) throw CancellationError();
  const std::uint64_t ticket = nextTicket_++;
  queue_.push_back(ticket);
  const bool admitted =
      changed_.wait(lock, token, [&] { return holders_ < capacity_ && queue_.front() == ticket; });
  std::erase(queue_, ticket);
  if (!admitted) {
    changed_.notify_all();  // the next in line may be free to go now
    throw CancellationError();
  }
  ++holders_;
  ++admissions_;
  // With two places free, ticket 6 may wake before 5 and sleep again; once 5 is in, 6 needs this
  // second wake-up.
  if (holders_ < capacity_ && !queue_.empty()) changed_.notify_all();
  return Pass(this);
}

void ConcurrencyGate::leave() {
  std::unique_lock lock(mutex_);
  --holders_;
  const bool idle = holders_ == 0 && queue_.empty();
  lock.unlock();
  changed_.notify_all();
  // Runs unlocked, so a newcomer may already have entered.
  if (idle && idleAction_) idleAction_();
}

int ConcurrencyGate::holders() const {
  const std::lock_guard lock(mutex_);
  return holders_;
}

std::uint64_t ConcurrencyGate::admissions() const {
  const std::lock_guard lock(mutex_);
  return admissions_;
}

int ConcurrencyGate::waiting() const {
  const std::lock_guard lock(mutex_);
  return static_cast<int>(queue_.size());
}

}  // namespace tarnwick
