// Fit-stage profiling: 18 process-wide counters of elapsed nanoseconds, one per stage of a booster
// fit, switched on by the presence of VELQUARION_PROFILE_FIT (any value, the empty one included).
// The tree learner and the boosting loop add to them; `report_fit_profile` prints them.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace velquarion {

enum class FitStage : std::size_t {
  Context, Residual, TreeFit, Histogram, Materialize, Leaf, PredUpdate, HistAccumulate, HistScore,
  ParentSse, HistPrepare, MaterializePartition, MaterializeChildHist, Axis, Diagonal, Gaussian,
  Periodic, SparseSet,
};
inline constexpr std::size_t kFitStageCount = 18;

// The stage names in counter order, as the report prints them.
inline constexpr std::array<std::string_view, kFitStageCount> kFitStageNames = {
    "context",     "residual",   "tree_fit",    "histogram",
    "materialize", "leaf",       "pred_update", "hist_accumulate",
    "hist_score",  "parent_sse", "hist_prepare", "materialize_partition",
    "materialize_child_hist", "axis", "diagonal", "gaussian",
    "periodic",    "sparse_set",
};

using FitProfileCounters = std::array<std::atomic<std::uint64_t>, kFitStageCount>;

// The process-wide counters; never reset.
FitProfileCounters& fit_profile_counters();

// Whether VELQUARION_PROFILE_FIT is present in the environment now.
bool fit_profiling_enabled();

std::uint64_t monotonic_nanoseconds();

void add_fit_stage_time(FitStage stage, std::uint64_t nanoseconds);

// Zeroes every counter (a regressor fit does so at its start when profiling is on).
void reset_fit_profile_counters();

// Times `step` under `stage` when profiling is on; runs it untimed otherwise.
template <class F>
decltype(auto) profile_fit_stage(FitStage stage, F&& step) {
  if (!fit_profiling_enabled()) return std::forward<F>(step)();
  struct Stop {
    FitStage stage;
    std::uint64_t start;
    ~Stop() {
      const std::uint64_t end = monotonic_nanoseconds();
      if (fit_profiling_enabled()) add_fit_stage_time(stage, end - start);
    }
  } stop{stage, monotonic_nanoseconds()};
  return std::forward<F>(step)();
}

// Times `step` whatever the switch says at its start, adding the time only when profiling is on
// after it (the tree learner's timers, e.g. "histogram", "materialize" and "leaf").
template <class F>
decltype(auto) record_fit_stage(FitStage stage, F&& step) {
  struct Stop {
    FitStage stage;
    std::uint64_t start;
    ~Stop() {
      const std::uint64_t end = monotonic_nanoseconds();
      if (fit_profiling_enabled()) add_fit_stage_time(stage, end - start);
    }
  } stop{stage, monotonic_nanoseconds()};
  return std::forward<F>(step)();
}

// The report text: "velquarion_fit_profile label={} total_ms={}" and " {}_ms={}" per stage, with
// three decimals.
std::string format_fit_profile(std::string_view label, std::uint64_t total_nanoseconds);

// Prints the report to standard error when profiling is on.
void report_fit_profile(std::string_view label, std::uint64_t total_nanoseconds);

}  // namespace velquarion
