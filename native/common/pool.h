// The work-stealing pool: every parallel loop of the library goes through this wrapper over
// oneTBB. Results are collected in input order, and the reductions chunk their input independently
// of the thread count, so results do not depend on how many threads run them.
//
// Work runs on the pool of the caller: the process-wide pool (sized by the processors online, started
// on first use), or a sized `ThreadPool` that `ThreadPool::install` entered. Faults and other
// exceptions thrown by a body are carried back to the caller of the loop. Every loop carries the
// caller's interrupt scope (interrupt.h) into its tasks, so `check_interrupt()` inside them sees a
// stop the caller's poll has set.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include "common/errors.h"
#include "common/interrupt.h"

namespace velquarion {

// The thread count of the pool the caller runs on.
std::size_t current_thread_count();

// The processors available to the process, at least 1.
std::size_t processors_online();

// A pool of exactly `threads` workers. `install` hands work to the pool and blocks until one of its
// workers has run it; every parallel loop inside that work runs on the pool's workers only.
class ThreadPool {
 public:
  explicit ThreadPool(std::size_t threads);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  std::size_t thread_count() const { return threads_; }

  template <class F>
  std::invoke_result_t<F&> install(F&& work) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      run([&] { work(); });
    } else {
      std::optional<R> result;
      run([&] { result.emplace(work()); });
      return std::move(*result);
    }
  }

 private:
  // Runs `work` on a worker of this pool and waits for it; rethrows what the work threw.
  void run(const std::function<void()>& work);

  std::size_t threads_;
  std::unique_ptr<tbb::task_arena> arena_;
};

// The process-wide cache of sized pools, keyed by thread count. Pools are only ever added, and live
// until the process exits. A fault while the cache's lock is held poisons it for good.
class ThreadPoolCache {
 public:
  using Builder = std::function<std::shared_ptr<ThreadPool>(std::size_t)>;

  explicit ThreadPoolCache(Builder builder = {});
  static ThreadPoolCache& global();

  // The pool for `threads` (at least 1), built on first request.
  std::expected<std::shared_ptr<ThreadPool>, CoreError> get(std::size_t threads);

 private:
  Builder builder_;
  std::mutex mutex_;
  bool poisoned_ = false;
  std::unordered_map<std::size_t, std::shared_ptr<ThreadPool>> pools_;
};

// body(i) for every i in [0, n), in parallel.
template <class F>
void parallel_for(std::size_t n, F&& body) {
  if (n == 0) return;
  if (n == 1) {
    body(std::size_t{0});
    return;
  }
  InterruptScope* scope = current_interrupt_scope();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const tbb::blocked_range<std::size_t>& range) {
    InterruptScopeBorrow borrow(scope);
    for (std::size_t i = range.begin(); i != range.end(); ++i) body(i);
  });
}

// body(begin, end) over consecutive chunks of `chunk` indices (the last one shorter).
template <class F>
void parallel_for_chunks(std::size_t n, std::size_t chunk, F&& body) {
  if (n == 0) return;
  chunk = std::max<std::size_t>(chunk, 1);
  const std::size_t chunks = (n + chunk - 1) / chunk;
  if (chunks == 1) {
    body(std::size_t{0}, n);
    return;
  }
  InterruptScope* scope = current_interrupt_scope();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks), [&](const tbb::blocked_range<std::size_t>& range) {
    InterruptScopeBorrow borrow(scope);
    for (std::size_t c = range.begin(); c != range.end(); ++c) {
      const std::size_t begin = c * chunk;
      body(begin, std::min(n, begin + chunk));
    }
  });
}

// parallel_for_chunks whose caller, while it waits, runs only this loop's chunks and never a task of
// an enclosing loop: work that holds a large buffer does not start a second one on the same stack.
template <class F>
void isolated_parallel_for_chunks(std::size_t n, std::size_t chunk, F&& body) {
  tbb::this_task_arena::isolate([&] { parallel_for_chunks(n, chunk, body); });
}

// Runs `work` so that its caller, while it waits inside it, runs only the tasks `work` made and never
// a task of an enclosing loop or fork: a step on a long chain of steps is not held up behind
// unrelated work its thread took up while waiting.
template <class F>
decltype(auto) isolated(F&& work) {
  return tbb::this_task_arena::isolate(std::forward<F>(work));
}

namespace pool_detail {
// Storage for results computed out of order and handed back in order. Every slot is its own object
// (never std::vector<bool>'s shared bits), so threads writing neighbouring slots don't race.
template <class R>
using Slot = std::conditional_t<std::is_same_v<R, bool>, unsigned char,
                                std::conditional_t<std::is_default_constructible_v<R>, R, std::optional<R>>>;

template <class R>
std::vector<R> unwrap(std::vector<Slot<R>>&& slots) {
  if constexpr (std::is_same_v<R, bool>) {
    return std::vector<bool>(slots.begin(), slots.end());
  } else if constexpr (std::is_default_constructible_v<R>) {
    return std::move(slots);
  } else {
    std::vector<R> out;
    out.reserve(slots.size());
    for (auto& slot : slots) out.push_back(std::move(*slot));
    return out;
  }
}
}  // namespace pool_detail

// [f(0), ..., f(n - 1)], computed in parallel, in input order.
template <class F, class R = std::invoke_result_t<F&, std::size_t>>
std::vector<R> parallel_map(std::size_t n, F&& f) {
  std::vector<pool_detail::Slot<R>> slots(n);
  parallel_for(n, [&](std::size_t i) { slots[i] = f(i); });
  return pool_detail::unwrap<R>(std::move(slots));
}

// Like parallel_map for a fallible f (returning std::expected): all values in order, or the failure
// of the lowest failing index and no partial result. Indices above a known failure are skipped.
template <class F, class X = std::invoke_result_t<F&, std::size_t>>
std::expected<std::vector<typename X::value_type>, typename X::error_type> try_parallel_map(std::size_t n, F&& f) {
  using T = typename X::value_type;
  using E = typename X::error_type;
  std::vector<pool_detail::Slot<T>> slots(n);
  std::vector<std::optional<E>> errors(n);
  std::atomic<std::size_t> first_failure{n};
  parallel_for(n, [&](std::size_t i) {
    if (i > first_failure.load(std::memory_order_relaxed)) return;
    X result = f(i);
    if (result.has_value()) {
      slots[i] = std::move(result).value();
      return;
    }
    errors[i].emplace(std::move(result).error());
    std::size_t seen = first_failure.load(std::memory_order_relaxed);
    while (i < seen && !first_failure.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
    }
  });
  const std::size_t failed = first_failure.load();
  if (failed < n) return std::unexpected(std::move(*errors[failed]));
  return pool_detail::unwrap<T>(std::move(slots));
}

// Indices a stoppable loop hands a task at a time.
inline constexpr std::size_t kStoppableStride = 64;

// body(i) for every i in [0, n), in parallel, for loops whose indices are long (a row through
// thousands of trees): every index first looks for a stop, so the time between two looks is one
// index's whatever the model's size, and once the call is stopped the rest is skipped. Fails with
// Interrupted when the call was stopped, whatever was left undone; without a stop every index runs,
// as in parallel_for.
template <class F>
InterruptStatus parallel_for_until_stopped(std::size_t n, F&& body) {
  parallel_for_chunks(n, kStoppableStride, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (!check_interrupt()) return;
      body(i);
    }
  });
  return check_interrupt();
}

// parallel_map over parallel_for_until_stopped: all values in input order, or Interrupted.
template <class F, class R = std::invoke_result_t<F&, std::size_t>>
std::expected<std::vector<R>, Interrupted> parallel_map_until_stopped(std::size_t n, F&& f) {
  std::vector<pool_detail::Slot<R>> slots(n);
  if (auto status = parallel_for_until_stopped(n, [&](std::size_t i) { slots[i] = f(i); }); !status) {
    return std::unexpected(status.error());
  }
  return pool_detail::unwrap<R>(std::move(slots));
}

// Folds [0, n) in fixed chunks: chunk_value(begin, end) per chunk in parallel, then
// combine(accumulator, chunk value) left to right from `init`, in chunk order.
template <class T, class ChunkFn, class Combine>
T parallel_reduce_chunks(std::size_t n, std::size_t chunk, T init, ChunkFn&& chunk_value, Combine&& combine) {
  if (n == 0) return init;
  chunk = std::max<std::size_t>(chunk, 1);
  const std::size_t chunks = (n + chunk - 1) / chunk;
  using V = std::invoke_result_t<ChunkFn&, std::size_t, std::size_t>;
  std::vector<pool_detail::Slot<V>> values(chunks);
  parallel_for(chunks, [&](std::size_t c) {
    const std::size_t begin = c * chunk;
    values[c] = chunk_value(begin, std::min(n, begin + chunk));
  });
  for (auto& value : values) {
    if constexpr (std::is_same_v<V, bool> || std::is_default_constructible_v<V>) {
      init = combine(std::move(init), static_cast<V>(std::move(value)));
    } else {
      init = combine(std::move(init), std::move(*value));
    }
  }
  return init;
}

// Runs a and b, possibly in parallel, and returns both results. Safe under nesting: a thread that
// waits for the other half runs other tasks meanwhile.
template <class A, class B>
auto join(A&& a, B&& b) {
  using RA = std::invoke_result_t<A&>;
  using RB = std::invoke_result_t<B&>;
  InterruptScope* scope = current_interrupt_scope();
  if constexpr (std::is_void_v<RA> && std::is_void_v<RB>) {
    tbb::parallel_invoke(
        [&] {
          InterruptScopeBorrow borrow(scope);
          a();
        },
        [&] {
          InterruptScopeBorrow borrow(scope);
          b();
        });
  } else {
    static_assert(!std::is_void_v<RA> && !std::is_void_v<RB>, "join: both halves return a value, or neither");
    std::optional<RA> ra;
    std::optional<RB> rb;
    tbb::parallel_invoke(
        [&] {
          InterruptScopeBorrow borrow(scope);
          ra.emplace(a());
        },
        [&] {
          InterruptScopeBorrow borrow(scope);
          rb.emplace(b());
        });
    return std::pair<RA, RB>(std::move(*ra), std::move(*rb));
  }
}

}  // namespace velquarion
