// Interrupt checks: the scope's poll, the stop every family's error carries, and the pool handing
// a call's scope to the threads that run its work.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/errors.h"
#include "common/interrupt.h"
#include "common/linear_algebra.h"
#include "common/pool.h"
#include "common/stoppable_sort.h"

namespace velquarion {
namespace {

std::atomic<int> polls{0};
std::atomic<bool> signal_pending{false};

bool test_poll() {
  polls.fetch_add(1);
  return signal_pending.load();
}

struct PollReset {
  PollReset() {
    polls = 0;
    signal_pending = false;
  }
};

Result<int, NeuralError> units_of_work(int units, int& done) {
  for (int unit = 0; unit < units; ++unit) {
    VQ_TRY_VOID(check_interrupt());
    ++done;
  }
  return done;
}

TEST(Interrupt, WithoutAScopeOrASignalNothingStops) {
  const PollReset reset;
  int done = 0;
  EXPECT_EQ(units_of_work(1000, done), 1000);
  {
    InterruptScope scope(test_poll);
    done = 0;
    EXPECT_EQ(units_of_work(1000, done), 1000);
    EXPECT_FALSE(scope.poll_now());
  }
  EXPECT_EQ(current_interrupt_scope(), nullptr);
}

TEST(Interrupt, APendingSignalStopsTheCallAtItsNextCheckAndStaysStopped) {
  const PollReset reset;
  InterruptScope scope(test_poll);
  signal_pending = true;
  int done = 0;
  auto stopped = units_of_work(1 << 30, done);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(stopped.error().interrupted());
  EXPECT_EQ(stopped.error().display(), "interrupted by the user");
  // The poll waits for its interval, and is asked once per interval, not once per check: the one
  // poll that saw the signal stopped the call, however long a loaded machine took to reach it.
  EXPECT_EQ(polls.load(), 1);
  signal_pending = false;
  EXPECT_FALSE(check_interrupt().has_value());
  EXPECT_TRUE(CoreError(Interrupted{}).interrupted());
  EXPECT_FALSE(core_invalid("x").interrupted());
}

TEST(Interrupt, APacedLookPassesUntilTheStopAndLooksAfterEveryUnitLongerThanItsTarget) {
  const PollReset reset;
  InterruptScope scope(test_poll);
  // Without a stop a paced look never fails, over units far shorter than its target.
  PacedLook short_units;
  for (int unit = 0; unit < 1'000'000; ++unit) ASSERT_TRUE(short_units().has_value());
  // Units of 2 ms, four times the target: the stride stays one unit, so the unit after the stop
  // is the last to run.
  PacedLook look;
  int done = 0;
  while (look().has_value()) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    while (std::chrono::steady_clock::now() < end) {
    }
    if (++done == 3) {
      signal_pending = true;
      ASSERT_TRUE(scope.poll_now());
    }
  }
  EXPECT_EQ(done, 3);
}

TEST(Interrupt, PoolTasksAndSizedPoolWorkersSeeTheCallersStop) {
  const PollReset reset;
  InterruptScope scope(test_poll);
  std::atomic<int> seen{0};
  parallel_for(64, [&](std::size_t) { seen += check_interrupt().has_value() ? 0 : 1; });
  EXPECT_EQ(seen.load(), 0);
  signal_pending = true;
  ASSERT_TRUE(scope.poll_now());
  parallel_for(64, [&](std::size_t) { seen += check_interrupt().has_value() ? 0 : 1; });
  EXPECT_EQ(seen.load(), 64);
  const auto both = join([] { return check_interrupt().has_value(); }, [] { return check_interrupt().has_value(); });
  EXPECT_FALSE(both.first || both.second);
}

TEST(Interrupt, TheWaitingCallerPollsForWorkOnASizedPool) {
  const PollReset reset;
  ThreadPool pool(2);
  InterruptScope scope(test_poll);
  std::thread signal([] {
    std::this_thread::sleep_for(3 * interrupt_poll_interval);
    signal_pending = true;
  });
  // The work never polls (it runs on a worker); it stops only because the caller polls for it.
  const auto start = std::chrono::steady_clock::now();
  const bool stopped = pool.install([&] {
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
      if (!check_interrupt()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  });
  signal.join();
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(scope.stopped());
}

// A well-conditioned n × n matrix: more than one elimination panel and column group.
std::vector<double> diagonally_dominant(std::size_t n) {
  std::vector<double> a(n * n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) a[i * n + j] = i == j ? 2.0 * static_cast<double>(n) : 1.0 / (1.0 + i + j);
  return a;
}

TEST(Interrupt, StoppableLoopsAndLargeEliminationsEndAtAStopAndOnlyThen) {
  const PollReset reset;
  constexpr std::size_t n = 300;
  const auto square = [](std::size_t i) { return i * i; };
  const linalg::GaussJordanPolicy stoppable{.stoppable = true};
  InterruptScope scope(test_poll);
  // No stop: every index runs and the eliminations succeed.
  EXPECT_EQ(parallel_map_until_stopped(10000, square).value(), parallel_map(10000, square));
  EXPECT_TRUE(linalg::lu_factor_scaled(diagonally_dominant(n), n, true).has_value());
  std::vector<double> matrix = diagonally_dominant(n);
  EXPECT_TRUE(linalg::gauss_jordan_invert(matrix, n, {}).has_value());
  const auto lu = *linalg::lu_factor_scaled(diagonally_dominant(n), n);
  std::vector<double> block(n * 20, 1.0);
  EXPECT_TRUE(linalg::lu_substitute_many(lu, block, 20).has_value());
  signal_pending = true;
  ASSERT_TRUE(scope.poll_now());
  std::atomic<int> ran{0};
  EXPECT_FALSE(parallel_for_until_stopped(10000, [&](std::size_t) { ++ran; }).has_value());
  EXPECT_EQ(ran.load(), 0);
  EXPECT_FALSE(parallel_map_until_stopped(10000, square).has_value());
  EXPECT_EQ(linalg::lu_factor_scaled(diagonally_dominant(n), n, true).error(), linalg::LinearAlgebraFailure::Stopped);
  matrix = diagonally_dominant(n);
  EXPECT_EQ(linalg::gauss_jordan_invert(matrix, n, {}).error(), linalg::LinearAlgebraFailure::Stopped);
  std::vector<double> rhs(n, 1.0);
  matrix = diagonally_dominant(n);
  EXPECT_EQ(linalg::gauss_jordan_solve(matrix, n, rhs, 1, stoppable).error(), linalg::LinearAlgebraFailure::Stopped);
  EXPECT_EQ(linalg::lu_substitute_many(lu, block, 20).error(), linalg::LinearAlgebraFailure::Stopped);
  // A caller that cannot tell a stop from the other failures never sees one.
  matrix = diagonally_dominant(n);
  EXPECT_TRUE(linalg::gauss_jordan_solve(matrix, n, rhs, 1, {}).has_value());
  EXPECT_TRUE(linalg::lu_solve(lu, rhs).has_value());
}

TEST(Interrupt, TheSortInStepsOrdersAsTheStableSortAndEndsAtAStop) {
  const PollReset reset;
  const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  InterruptScope scope(test_poll);
  // Keys with many ties show the order is stable; the lengths fall either side of a run and of
  // the merge passes.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, kSortRunLength - 1, kSortRunLength, kSortRunLength + 1,
                        3 * kSortRunLength + 7}) {
    std::vector<std::pair<int, std::size_t>> values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = {static_cast<int>((i * 7919) % 97), i};
    auto expected = values;
    std::stable_sort(expected.begin(), expected.end(), by_key);
    ASSERT_TRUE(stoppable_stable_sort(values, by_key).has_value());
    EXPECT_EQ(values, expected) << n;
  }
  signal_pending = true;
  ASSERT_TRUE(scope.poll_now());
  std::vector<int> values(3 * kSortRunLength, 1);
  EXPECT_FALSE(stoppable_stable_sort(values).has_value());
}

}  // namespace
}  // namespace velquarion
