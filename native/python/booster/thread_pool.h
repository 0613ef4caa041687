// The released-lock call of the booster classes' heavy work: `install_in_thread_pool` runs one
// piece of work inside the cached pool of the object's `n_threads` (or of as many workers as
// processors are online), and `run_booster_work` does so with the interpreter lock released.
// Every fit, prediction, scoring and explanation of the four booster classes goes through here,
// except the quantile set's predictions, which use the process-wide pool.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/errors.h"
#include "common/pool.h"
#include "python/gil.h"

namespace velquarion::python {

// The pool size of a booster call: the given count unchanged, else the processors online (1 when
// the system cannot tell).
inline std::size_t booster_thread_count(std::optional<std::uint64_t> n_threads) {
  return n_threads ? static_cast<std::size_t>(*n_threads) : processors_online();
}

// Runs `work` (returning std::expected<T, CoreError>) on a worker of the pool for the count and
// returns its result unchanged; the cache's own failures (poisoned, a pool whose threads the system
// will not start) come back as invalid-input errors naming the count, and the work does not run.
// Never touches a Python object, so it runs with the interpreter lock released (run_booster_work)
// or held (dataset_from_arrays' check of the values).
template <class Work>
std::invoke_result_t<Work&> install_in_thread_pool(std::optional<std::uint64_t> n_threads, Work&& work) {
  const std::size_t threads = booster_thread_count(n_threads);
  auto pool = ThreadPoolCache::global().get(threads);
  if (!pool) return std::unexpected(core_invalid("n_threads {}: {}", threads, pool.error().message()));
  return (*pool)->install(work);
}

// The same with the interpreter lock released around it, taken back before returning (also when
// the work faults).
template <class Work>
std::invoke_result_t<Work&> run_booster_work(std::optional<std::uint64_t> n_threads, Work&& work) {
  return without_gil([&] { return install_in_thread_pool(n_threads, work); });
}

}  // namespace velquarion::python
