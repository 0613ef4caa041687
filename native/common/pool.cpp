#include "common/pool.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

#include <tbb/global_control.h>
#include <tbb/info.h>

namespace velquarion {
namespace {

// TBB caps its workers at its default concurrency (the processors the process may run on) unless
// told otherwise, and warns on standard error when an arena asks for more; a pool asked for more
// threads than that raises the cap for the process (the control lives as long as the process).
// Of several live controls TBB keeps the smallest, so a larger cap replaces the one before it.
void allow_parallelism(std::size_t threads) {
  static std::mutex mutex;
  static std::size_t allowed = 0;
  static std::unique_ptr<tbb::global_control> control;
  std::lock_guard lock(mutex);
  // One worker more than the pool's size: the pool's workers never include the calling thread.
  const std::size_t wanted = threads + 1;
  const auto tbb_default = static_cast<std::size_t>(std::max(tbb::info::default_concurrency(), 1));
  if (wanted <= std::max(allowed, tbb_default)) return;
  // Made before the old one goes, so that the cap never falls back to the default in between.
  auto raised = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, wanted);
  control = std::move(raised);
  allowed = wanted;
}

// TBB starts a pool's workers only once work arrives, and a worker it cannot start ends the process
// (it throws where nothing can catch). So a pool first starts as many threads of TBB's stack size
// side by side, each touching the allocator as a worker would, and fails with the cause when the
// system refuses one; the allocator's per-thread arenas they made stay for the workers.
void require_startable_threads(std::size_t threads) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  } gate;
  auto wait_at_gate = [](void* raw) -> void* {
    auto* shared = static_cast<Gate*>(raw);
    void* volatile block = std::malloc(64);
    std::free(block);
    std::unique_lock lock(shared->mutex);
    shared->opened.wait(lock, [&] { return shared->open; });
    return nullptr;
  };
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) throw std::runtime_error("thread attributes cannot be made");
  const std::size_t stack = tbb::global_control::active_value(tbb::global_control::thread_stack_size);
  if (stack > 0) pthread_attr_setstacksize(&attributes, stack);
  std::vector<pthread_t> started;
  started.reserve(threads);
  int refused = 0;
  while (started.size() < threads) {
    pthread_t handle;
    refused = pthread_create(&handle, &attributes, +wait_at_gate, &gate);
    if (refused != 0) break;
    started.push_back(handle);
  }
  pthread_attr_destroy(&attributes);
  {
    std::lock_guard lock(gate.mutex);
    gate.open = true;
  }
  gate.opened.notify_all();
  for (pthread_t handle : started) pthread_join(handle, nullptr);
  if (refused != 0) {
    throw std::runtime_error(fmt::format("a pool of {} threads cannot start: the system refused thread {} ({})",
                                         threads, started.size() + 1, std::strerror(refused)));
  }
}

}  // namespace

std::size_t processors_online() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::size_t>(online) : 1;
}

std::size_t current_thread_count() {
  const int count = tbb::this_task_arena::max_concurrency();
  return count > 0 ? static_cast<std::size_t>(count) : 1;
}

ThreadPool::ThreadPool(std::size_t threads) : threads_(std::max<std::size_t>(threads, 1)) {
  require_startable_threads(threads_);
  allow_parallelism(threads_);
  // No slot is reserved for the caller: the work runs on the pool's own workers.
  arena_ = std::make_unique<tbb::task_arena>(static_cast<int>(threads_), 0);
  arena_->initialize();
}

void ThreadPool::run(const std::function<void()>& work) {
  std::promise<void> done;
  auto finished = done.get_future();
  InterruptScope* scope = current_interrupt_scope();
  arena_->enqueue([&] {
    InterruptScopeBorrow borrow(scope);
    try {
      work();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  // The work never runs on this thread, so this thread polls for it while it waits; the work's
  // checks read the flag.
  if (scope != nullptr) {
    while (finished.wait_for(interrupt_poll_interval) != std::future_status::ready) scope->poll_now();
  }
  finished.get();
}

ThreadPoolCache::ThreadPoolCache(Builder builder)
    : builder_(builder ? std::move(builder) : Builder([](std::size_t n) { return std::make_shared<ThreadPool>(n); })) {}

ThreadPoolCache& ThreadPoolCache::global() {
  static ThreadPoolCache* cache = new ThreadPoolCache();  // never destroyed: pools live until exit
  return *cache;
}

std::expected<std::shared_ptr<ThreadPool>, CoreError> ThreadPoolCache::get(std::size_t threads) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return std::unexpected(core_invalid("thread-pool cache poisoned"));
  if (auto found = pools_.find(threads); found != pools_.end()) return found->second;
  std::shared_ptr<ThreadPool> pool;
  try {
    pool = builder_(threads);
  } catch (const Fault&) {
    poisoned_ = true;
    throw;
  } catch (const std::exception& failure) {
    return std::unexpected(core_invalid("{}", failure.what()));
  }
  pools_.emplace(threads, pool);
  return pool;
}

}  // namespace velquarion
