// What one look for a stop costs (check_interrupt), so a loop knows whether it may look per unit:
// on the thread that opened the scope (a thread-local read, an atomic load and a coarse clock
// read), on a worker that borrowed it (no clock), with no scope at all, and through a PacedLook (a
// countdown, looking about every half millisecond). Each figure is the best of several rounds of a
// hundred million looks.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "bench_support.h"
#include "common/interrupt.h"

namespace {

using velquarion::bench::seconds_since;

constexpr long kLooks = 100'000'000;
constexpr int kRounds = 5;

bool never_stopped() { return false; }

// Nanoseconds per look, the best of kRounds.
template <class Look>
double nanoseconds_per_look(Look&& look) {
  double best = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    long passed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < kLooks; ++i) passed += look().has_value();
    const double seconds = seconds_since(start);
    if (passed != kLooks) std::abort();
    best = std::min(best, seconds * 1e9 / kLooks);
  }
  return best;
}

}  // namespace

int main() {
  const auto check = [] { return velquarion::check_interrupt(); };
  const double unscoped = nanoseconds_per_look(check);
  double opening = 0.0, worker = 0.0, paced = 0.0;
  {
    velquarion::InterruptScope scope(&never_stopped);
    opening = nanoseconds_per_look(check);
    velquarion::PacedLook look;
    paced = nanoseconds_per_look([&] { return look(); });
    std::thread([&] {
      velquarion::InterruptScopeBorrow borrow(&scope);
      worker = nanoseconds_per_look(check);
    }).join();
  }
  std::printf("ns per look: opening thread %.2f, worker %.2f, no scope %.2f, paced %.2f\n", opening, worker,
              unscoped, paced);
}
