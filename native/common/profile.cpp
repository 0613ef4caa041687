/*
 * Keeps one process-wide array of atomic nanosecond counters, indexed by stage, and turns it into
 * a single line of text. Adds from several threads lose nothing, but relaxed ordering means a
 * report made while stages still run may mix older and newer counts. Only the printing consults
 * the environment switch here; adding and resetting act regardless.
 */
#include "common/profile.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace velquarion {

FitProfileCounters& fit_profile_counters() {
  static FitProfileCounters counters{};
  return counters;
}

bool fit_profiling_enabled() { return std::getenv("VELQUARION_PROFILE_FIT") != nullptr; }

std::uint64_t monotonic_nanoseconds() {
  // The steady clock never runs backwards, so a later reading minus an earlier one can't wrap
  // below zero.
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

void add_fit_stage_time(FitStage stage, std::uint64_t nanoseconds) {
  fit_profile_counters()[static_cast<std::size_t>(stage)].fetch_add(nanoseconds, std::memory_order_relaxed);
}

void reset_fit_profile_counters() {
  for (auto& counter : fit_profile_counters()) counter.store(0, std::memory_order_relaxed);
}

std::string format_fit_profile(std::string_view label, std::uint64_t total_nanoseconds) {
  std::string out = fmt::format("velquarion_fit_profile label={} total_ms={:.3f}", label,
                                static_cast<double>(total_nanoseconds) / 1e6);
  const auto& counters = fit_profile_counters();
  for (std::size_t i = 0; i < kFitStageCount; ++i) {
    // Nanoseconds become milliseconds: 1500000 prints as 1.500.
    fmt::format_to(std::back_inserter(out), " {}_ms={:.3f}", kFitStageNames[i],
                   static_cast<double>(counters[i].load(std::memory_order_relaxed)) / 1e6);
  }
  return out;
}

void report_fit_profile(std::string_view label, std::uint64_t total_nanoseconds) {
  if (!fit_profiling_enabled()) return;
  const std::string line = format_fit_profile(label, total_nanoseconds);
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace velquarion
