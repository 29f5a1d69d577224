#pragma once
// Lets at most a fixed number of holders in at once; the others wait their turn in arrival order, and a waiter
// whose stop token fires leaves the queue with CancellationError. When the last holder leaves and nobody waits,
// the gate runs its idle action (the still renderer gives memory back to the system there).
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>

namespace tarnwick {

class ConcurrencyGate {
 public:
  class Pass {
   public:
    Pass() = default;
    Pass(Pass&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    Pass& operator=(Pass&& other) noexcept;
    ~Pass() { release(); }
    void release();
    bool holds() const { return gate_ != nullptr; }

   private:
    friend class ConcurrencyGate;
    explicit Pass(ConcurrencyGate* gate) : gate_(gate) {}
    ConcurrencyGate* gate_ = nullptr;
  };

  explicit ConcurrencyGate(int capacity, std::function<void()> idleAction = {});
  ConcurrencyGate(const ConcurrencyGate&) = delete;
  ConcurrencyGate& operator=(const ConcurrencyGate&) = delete;

  // Waits for a place; throws CancellationError when `token` stops first (also when it was stopped already).
  Pass enter(std::stop_token token);

  int capacity() const { return capacity_; }
  int holders() const;
  int waiting() const;
  // How many passes were handed out so far: unchanged between two readings means nobody entered meanwhile.
  std::uint64_t admissions() const;

 private:
  void leave();

  const int capacity_;
  const std::function<void()> idleAction_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  int holders_ = 0;
  std::uint64_t nextTicket_ = 0;
  std::uint64_t admissions_ = 0;
  std::deque<std::uint64_t> queue_;  // waiters in arrival order, so nobody waits forever behind newcomers
};

}  // namespace tarnwick
