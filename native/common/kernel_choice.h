// The choice among a kernel's forms that give the same bits: the form that runs fastest on the
// processor at hand, not the widest instruction set it offers, since a gather that is quick on one
// processor can be several times slower than plain loads on another. A kernel lists its forms
// widest first, with whether the processor (as VELQUARION_CPU narrows it) can run each, and times
// them once per process on a fixed problem of its own, typically in a function-local static so
// that the first caller measures and every other thread waits for that one answer. The forms'
// results are equal bit for bit, so the choice moves only the time, never a number.
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "common/cpu.h"
#include "common/error.h"

namespace velquarion {

struct KernelForm {
  std::string_view name;
  bool runnable = false;
};

// Rounds of the measurement: every form runs once a round, in turn, so that a burst of load from
// another process falls on all of them; each keeps its best round.
constexpr int kKernelChoiceRounds = 5;

// The index of the form to use: the first runnable form when VELQUARION_CPU names a path (so a
// path can be forced and compared), otherwise the runnable form whose best round of `run(i)` took
// least time, the earlier form on a tie. `run(i)` runs form i once over the kernel's fixed
// problem, a fraction of a millisecond, never over a caller's data.
template <class Run>
std::size_t fastest_form(std::span<const KernelForm> forms, Run&& run) {
  std::size_t first = forms.size();
  for (std::size_t i = 0; i < forms.size() && first == forms.size(); ++i) {
    if (forms[i].runnable) first = i;
  }
  VQ_ASSERT(first < forms.size(), "no runnable form among {} kernel forms", forms.size());
  if (vector_path_named()) return first;
  std::vector<double> best(forms.size(), std::numeric_limits<double>::infinity());
  for (int round = 0; round < kKernelChoiceRounds; ++round) {
    for (std::size_t i = first; i < forms.size(); ++i) {
      if (!forms[i].runnable) continue;
      const auto start = std::chrono::steady_clock::now();
      run(i);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      best[i] = std::min(best[i], took.count());
    }
  }
  std::size_t chosen = first;
  for (std::size_t i = first; i < forms.size(); ++i) {
    if (best[i] < best[chosen]) chosen = i;
  }
  return chosen;
}

}  // namespace velquarion
