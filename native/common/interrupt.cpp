#include "common/interrupt.h"

#include <time.h>

#include <algorithm>

namespace velquarion {
namespace {

// The coarse monotonic clock (a few milliseconds' resolution) costs a few nanoseconds, so a check
// can sit in loops whose units are short.
std::chrono::steady_clock::time_point now() {
#ifdef CLOCK_MONOTONIC_COARSE
  timespec time{};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &time) == 0) {
    return std::chrono::steady_clock::time_point(std::chrono::seconds(time.tv_sec) +
                                                 std::chrono::nanoseconds(time.tv_nsec));
  }
#endif
  return std::chrono::steady_clock::now();
}

thread_local InterruptScope* current_scope = nullptr;
// Its address names the thread: unlike an OS thread id, no later thread shares it while this one runs.
thread_local const char thread_marker = 0;

}  // namespace

InterruptScope::InterruptScope(InterruptPoll poll)
    : poll_(poll),
      previous_(current_scope),
      owner_(&thread_marker),
      next_poll_(now() + interrupt_poll_interval) {
  current_scope = this;
}

InterruptScope::~InterruptScope() { current_scope = previous_; }

bool InterruptScope::on_opening_thread() const { return owner_ == &thread_marker; }

InterruptStatus InterruptScope::check() {
  if (stopped()) return std::unexpected(Interrupted{});
  if (!on_opening_thread()) return {};
  const auto time = now();
  if (time < next_poll_) return {};
  next_poll_ = time + interrupt_poll_interval;
  if (poll_now()) return std::unexpected(Interrupted{});
  return {};
}

bool InterruptScope::poll_now() {
  if (stopped()) return true;
  if (!on_opening_thread() || poll_ == nullptr || !poll_()) return false;
  stopped_.store(true, std::memory_order_relaxed);
  return true;
}

InterruptScope* current_interrupt_scope() { return current_scope; }

InterruptScopeBorrow::InterruptScopeBorrow(InterruptScope* scope) : previous_(current_scope) { current_scope = scope; }

InterruptScopeBorrow::~InterruptScopeBorrow() { current_scope = previous_; }

InterruptStatus check_interrupt() {
  InterruptScope* scope = current_scope;
  if (scope == nullptr) return {};
  return scope->check();
}

InterruptStatus PacedLook::look() {
  const auto time = std::chrono::steady_clock::now();
  if (last_ != std::chrono::steady_clock::time_point{}) {
    const auto took = time - last_;
    if (took < kPacedLookTarget / 2) {
      stride_ *= 2;
    } else if (took > kPacedLookTarget * 2) {
      // A stride's time is its units' summed cost: the units of the next ones are sized from it.
      const auto per_unit = took / static_cast<std::int64_t>(stride_);
      stride_ = per_unit.count() > 0 ? std::max<std::uint64_t>(1, static_cast<std::uint64_t>(kPacedLookTarget / per_unit)) : 1;
    }
  }
  last_ = time;
  left_ = stride_;
  return check_interrupt();
}

}  // namespace velquarion
