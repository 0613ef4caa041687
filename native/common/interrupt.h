// Stopping a long call when the user asks (Ctrl-C). The computational families know nothing of
// Python: the binding layer opens an `InterruptScope` around each call it runs with the interpreter
// lock released, giving it a poll that says whether the user asked that call to stop (a pending
// SIGINT whose handler raised). Compute loops call `check_interrupt()` between units of work
// (epochs, trees, iterations, walks, origins, candidates); a stopped call fails with `Interrupted`,
// which every family's error takes (kind Interrupted) and propagates like any other error.
//
// Only the thread that opened the scope polls, at most once per `interrupt_poll_interval` by the
// steady clock; the pool (pool.h) carries the scope into the tasks of its loops and onto a sized
// pool's workers, which read the flag the poll sets. Without a signal a check is a thread-local read,
// an atomic load and, on the calling thread, a coarse clock read: it changes no result and allocates
// nothing. Measured (bench/interrupt_look_bench.cpp), a look costs about 13 ns on the opening thread,
// 4 ns on a worker and 3 ns outside a call, so a loop looks once per unit whenever a unit's cost
// grows with an input (a row through a model, a group, a width-sized step): no stretch between two
// looks is then longer than one unit, whatever the sizes. A loop over many short units whose cost
// varies looks through a `PacedLook`, spaced by time rather than by a fixed count.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace velquarion {

// The error of a call the user stopped.
struct Interrupted {};

using InterruptStatus = std::expected<void, Interrupted>;

// Whether the user asked the call to stop. Runs on the thread that opened the scope.
using InterruptPoll = bool (*)();

inline constexpr std::chrono::milliseconds interrupt_poll_interval{100};

class InterruptScope {
 public:
  // Makes this scope the calling thread's current one until it is destroyed.
  explicit InterruptScope(InterruptPoll poll);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  // Stopped already, or (on the opening thread, when the interval has passed) stopped by the poll.
  InterruptStatus check();
  // Polls now, whatever the interval, when called on the opening thread; true when stopped.
  bool poll_now();
  bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

 private:
  bool on_opening_thread() const;

  InterruptPoll poll_;
  InterruptScope* previous_;
  const void* owner_;
  std::chrono::steady_clock::time_point next_poll_;
  std::atomic<bool> stopped_{false};
};

// The calling thread's current scope, or null (no call to stop, e.g. a native test).
InterruptScope* current_interrupt_scope();

// Makes `scope` current on this thread for the guard's lifetime: how the pool hands a call's scope
// to the threads that run its work.
class InterruptScopeBorrow {
 public:
  explicit InterruptScopeBorrow(InterruptScope* scope);
  ~InterruptScopeBorrow();
  InterruptScopeBorrow(const InterruptScopeBorrow&) = delete;
  InterruptScopeBorrow& operator=(const InterruptScopeBorrow&) = delete;

 private:
  InterruptScope* previous_;
};

// The check between units of work: fails once the current call was asked to stop.
InterruptStatus check_interrupt();

// A look for a loop of short units (a row's few map look-ups, a copy of a few strings): it counts
// down a stride and looks when it reaches zero, then sizes the next stride from the time the last
// one took, so that looks come about every `kPacedLookTarget` however long a unit is. The stride
// at most doubles per look and starts at one unit; units that turn slower midway stretch one gap by
// that factor (a hundred times slower: 50 ms), after which the stride is sized from the slow units.
// Costs a decrement per unit between looks, and a clock read per look; one per thread and loop.
inline constexpr std::chrono::microseconds kPacedLookTarget{500};

class PacedLook {
 public:
  InterruptStatus operator()() {
    if (--left_ != 0) return {};
    return look();
  }

 private:
  InterruptStatus look();

  std::uint64_t left_ = 1;
  std::uint64_t stride_ = 1;
  std::chrono::steady_clock::time_point last_{};
};

// A copy of `items` made one at a time through a `PacedLook`: for lists whose items each own a heap
// block (rows of values), of which a copy of millions takes seconds.
template <class T>
std::expected<std::vector<T>, Interrupted> paced_copy(std::span<const T> items) {
  std::vector<T> copy;
  copy.reserve(items.size());
  PacedLook look;
  for (const T& item : items) {
    if (!look()) return std::unexpected(Interrupted{});
    copy.push_back(item);
  }
  return copy;
}

}  // namespace velquarion
