// The pool wrapper: order of results, failures and faults, nesting, sized pools and their cache.
#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "common/pool.h"
#include "common/profile.h"

namespace velquarion {
namespace {

TEST(Pool, MapKeepsInputOrder) {
  const auto squares = parallel_map(10000, [](std::size_t i) { return i * i; });
  ASSERT_EQ(squares.size(), 10000u);
  for (std::size_t i = 0; i < squares.size(); ++i) ASSERT_EQ(squares[i], i * i);
  // With no default constructor, results cannot be written into a vector that was first filled
  // with default elements; the map has to construct each one from the callback's value.
  struct NoDefault {
    explicit NoDefault(std::size_t v) : value(v) {}
    std::size_t value;
  };
  const auto wrapped = parallel_map(100, [](std::size_t i) { return NoDefault(i); });
  EXPECT_EQ(wrapped[99].value, 99u);
}

// std::vector<bool> packs several elements into one word, so threads writing neighbouring results
// there would race and lose bits. Alternating values over 20 rounds give such a loss many chances
// to show.
TEST(Pool, BooleanResultsDoNotShareStorageAcrossThreads) {
  for (int repeat = 0; repeat < 20; ++repeat) {
    const auto odd = parallel_map(100000, [](std::size_t i) { return i % 2 == 1; });
    for (std::size_t i = 0; i < odd.size(); ++i) ASSERT_EQ(odd[i], i % 2 == 1) << i;
  }
}

TEST(Pool, FallibleMapReturnsLowestFailureAndNoPartialResult) {
  using R = std::expected<int, std::string>;
  const auto ok = try_parallel_map(1000, [](std::size_t i) -> R { return static_cast<int>(i); });
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ((*ok)[999], 999);
  for (int repeat = 0; repeat < 20; ++repeat) {
    const auto failed = try_parallel_map(5000, [](std::size_t i) -> R {
      // Fails at 699, 1399 and so on up to 4899, seven indices in all. Whichever one a thread
      // reaches first, the error returned must be that of index 699, hence the repeats.
      if (i % 700 == 699) return std::unexpected("failed at " + std::to_string(i));
      return 1;
    });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "failed at 699");
  }
}

TEST(Pool, FaultsReachTheCaller) {
  EXPECT_THROW(parallel_for(1000, [](std::size_t i) { VQ_ASSERT(i != 500, "row {} broke", i); }), Fault);
  EXPECT_THROW(join([] {}, [] { fault("right half"); }), Fault);
  ThreadPool pool(2);
  // The fault crosses two layers here: out of the loop body into the installed callback, then out
  // of install to the test's own thread.
  EXPECT_THROW(pool.install([] { parallel_for(100, [](std::size_t) { fault("inside"); }); }), Fault);
  EXPECT_EQ(pool.install([] { return 7; }), 7);  // the pool survives a fault
}

std::uint64_t fib(std::uint64_t n) {
  if (n < 2) return n;
  // Both halves capture n by reference, which holds because join returns only once both results
  // are ready.
  auto [a, b] = join([&] { return fib(n - 1); }, [&] { return fib(n - 2); });
  return a + b;
}

TEST(Pool, NestedJoinsInsideSizedPools) {
  EXPECT_EQ(fib(22), 17711u);
  ThreadPool single(1);
  EXPECT_EQ(single.install([] { return fib(18); }), 2584u);  // one worker must not deadlock on nesting
}

TEST(Pool, SizedPoolRunsOnItsOwnWorkersWithItsCount) {
  ThreadPool pool(3);
  const auto caller = std::this_thread::get_id();
  std::mutex mutex;
  std::set<std::thread::id> seen;
  // The pool's workers may change over time (a worker can leave and another join), but never more
  // than its count run its work at once.
  std::atomic<std::size_t> running{0};
  std::atomic<std::size_t> most{0};
  const std::size_t count = pool.install([&] {
    parallel_for(20000, [&](std::size_t) {
      // fetch_add returns the count before the addition, so the 1 makes the callback count itself.
      const std::size_t now = running.fetch_add(1) + 1;
      std::size_t seen_most = most.load();
      // Raises the recorded maximum without a lock. A failed exchange reloads seen_most, so the
      // loop ends once this thread has stored its count or another has stored one at least as
      // high.
      while (now > seen_most && !most.compare_exchange_weak(seen_most, now)) {
      }
      {
        // std::set is not safe for concurrent inserts, and the loop body runs on several workers.
        std::lock_guard lock(mutex);
        seen.insert(std::this_thread::get_id());
      }
      // Comes last so that the whole body, including the wait for the mutex, counts as running.
      running.fetch_sub(1);
    });
    // Read inside install, where the current pool is the sized one; the value travels back as
    // install's result.
    return current_thread_count();
  });
  EXPECT_EQ(count, 3u);
  EXPECT_FALSE(seen.contains(caller));
  EXPECT_GE(most.load(), 1u);
  EXPECT_LE(most.load(), 3u);
}

// Floating-point addition is not associative, so equal bits need the same grouping for 1, 2 and 8
// threads. With a chunk size of 4096, the 1048576 values split into 256 chunks whatever the thread
// count.
TEST(Pool, ChunkedSumHasTheSameBitsForAnyThreadCount) {
  std::vector<double> values(1 << 20);
  // Every third value is negative and a thousand times larger: the series starts -1000, 0.5,
  // 0.333. Such a mix makes a changed order of additions likely to show in the last bits.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = 1.0 / static_cast<double>(i + 1) * ((i % 3) ? 1 : -1e3);
  const auto sum = [&] {
    // Negative zero is the exact identity of addition: -0.0 + x gives x even when x is -0.0,
    // whereas starting from 0.0 would lose that sign.
    return parallel_reduce_chunks(
        values.size(), 4096, -0.0,
        [&](std::size_t begin, std::size_t end) {
          double s = 0;
          for (std::size_t i = begin; i < end; ++i) s += values[i];
          return s;
        },
        [](double a, double b) { return a + b; });
  };
  double results[3];
  const std::size_t counts[3] = {1, 2, 8};
  for (int k = 0; k < 3; ++k) results[k] = ThreadPool(counts[k]).install(sum);
  // Compares the stored bytes, because == would accept 0.0 and -0.0 as the same.
  EXPECT_EQ(std::memcmp(&results[0], &results[1], sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(&results[0], &results[2], sizeof(double)), 0);
}

TEST(PoolCache, BuildsOncePerCountAndPoisonsOnAFault) {
  std::atomic<int> builds{0};
  bool fault_next = false;
  bool fail_next = false;
  // The flags are captured by reference, so the test can change how the next build ends after the
  // cache exists. Only a build that gets past both checks is counted.
  ThreadPoolCache cache([&](std::size_t n) {
    if (fault_next) fault("broken while building");
    if (fail_next) throw std::runtime_error("worker thread refused");
    ++builds;
    return std::make_shared<ThreadPool>(n);
  });
  const auto first = cache.get(2);
  ASSERT_TRUE(first.has_value());
  // Compares addresses: the second request must hand out the same pool, not another one of equal
  // size.
  EXPECT_EQ(cache.get(2).value().get(), first->get());
  EXPECT_EQ(builds.load(), 1);

  fail_next = true;  // a build failure is reported and leaves the cache usable
  const auto failed = cache.get(3);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "invalid input: worker thread refused");
  fail_next = false;
  EXPECT_TRUE(cache.get(3).has_value());

  fault_next = true;  // a fault under the lock poisons the cache for every count, for good
  EXPECT_THROW((void)cache.get(4), Fault);
  fault_next = false;
  // Count 2 was built before the fault and count 4 never was; both must now be refused.
  for (std::size_t n : {2u, 4u}) {
    const auto poisoned = cache.get(n);
    ASSERT_FALSE(poisoned.has_value());
    EXPECT_EQ(poisoned.error().display(), "invalid input: thread-pool cache poisoned");
  }
}

// The switch is an environment variable that is read when a step ends, not when it starts. The
// callback runs and its result comes back whether or not profiling is on.
TEST(FitProfile, CountersFollowTheSwitchAtTheEndOfAStep) {
  unsetenv("VELQUARION_PROFILE_FIT");
  reset_fit_profile_counters();
  EXPECT_EQ(profile_fit_stage(FitStage::Axis, [] { return 5; }), 5);
  EXPECT_EQ(fit_profile_counters()[static_cast<std::size_t>(FitStage::Axis)].load(), 0u);

  setenv("VELQUARION_PROFILE_FIT", "", 1);  // an empty value switches profiling on
  record_fit_stage(FitStage::Leaf, [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
  // Counters hold nanoseconds, so a sleep of 2 ms must add at least 2,000,000.
  EXPECT_GE(fit_profile_counters()[static_cast<std::size_t>(FitStage::Leaf)].load(), 2'000'000u);
  // Profiling is still on when this step starts and off when it ends, so nothing may be recorded.
  // It also leaves the variable unset for whatever runs next in the process.
  profile_fit_stage(FitStage::Gaussian, [] { unsetenv("VELQUARION_PROFILE_FIT"); });
  EXPECT_EQ(fit_profile_counters()[static_cast<std::size_t>(FitStage::Gaussian)].load(), 0u);

  // Clears the Leaf time recorded above, so that the stage fields of the report read 0.000. The
  // total comes from the argument: 12,345,678 ns rounds to 12.346 ms.
  reset_fit_profile_counters();
  const std::string report = format_fit_profile("booster_fit", 12'345'678);
  EXPECT_TRUE(report.starts_with("velquarion_fit_profile label=booster_fit total_ms=12.346 context_ms=0.000 "));
  EXPECT_TRUE(report.ends_with(" periodic_ms=0.000 sparse_set_ms=0.000"));
}

}  // namespace
}  // namespace velquarion
