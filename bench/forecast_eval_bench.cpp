// Forecast evaluation at scale: rolling-origin splits of a 1M-row panel (1k series × 1k days,
// horizon 7), the records document of 100k predictions with two interval levels written and read
// back, and hierarchy reconciliation of a three-level tree (100 regions of `leaves` bottoms, 28
// horizons) bottom-up, ols and wls, and min_trace on ~1k nodes, with backend "cpu" and "auto".
// Run: build with -DVELQUARION_BENCH=ON, then bench/bench_forecast_eval [leaves per region].
// The least-squares solve is one dense V × V elimination (V = bottoms), so ols and wls grow as V³:
// the default of 100 leaves (10k bottoms) takes minutes; 20 (2k bottoms) a few seconds.
//
// The split without n_splits slides a 28-day training window over all 993 origins, so the folds
// (about 35M indices) fit in memory; with n_splits 5 only the five kept origins are built.
//
// One run on a shared 8-core Xeon under a load average of 10 to 17 from other work:
//   split, n_splits 5: 5 folds, 103 ms (mostly the sort of 1M timestamps)
//   split, sliding 28, all 993 origins: 233 ms (3.3 s before windows were found by binary search)
//   records document, 100k predictions × 2 levels (32.5 MB): write 516 ms, read 374 ms
//   10k bottoms (10,101 nodes): bottom_up cpu 3.4 ms, auto (software Metal, 2.8G 32-bit
//     multiply-adds through the dense layer) 16.8 s; ols and wls are memory-bound eliminations of
//     a 10k × 10k matrix (over ten minutes each, not timed to the end)
//   2k bottoms (2,101 nodes), ms cpu / auto: bottom_up 1.1 / 357, ols 1418 / 1518, wls 1124 / 1512
//   min_trace, 1,001 nodes, 48 residuals: cpu 551 ms, auto 812 ms
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/forecasting/frame_construction.h"
#include "core/forecasting/reconciliation.h"
#include "core/forecasting/result_document.h"
#include "core/forecasting/splitters.h"

namespace {

using namespace velquarion;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <class T>
T must(Result<T, CoreError> result) {
  if (!result) {
    std::fprintf(stderr, "failed: %s\n", result.error().display().c_str());
    std::exit(1);
  }
  return std::move(*result);
}

Timestamp day(std::int64_t offset) {
  return Timestamp::from_date(2020, 1, 1).value().plus_seconds(offset * 86400).value();
}

void bench_splits() {
  constexpr int series = 1000, days = 1000;
  std::vector<ForecastRow> rows;
  rows.reserve(series * days);
  for (int s = 0; s < series; ++s) {
    const std::string id = fmt::format("s{}", 1000 + s);
    for (int d = 0; d < days; ++d) rows.push_back(new_forecast_row(id, day(d), {}, d % 17));
  }
  const ForecastFrame frame = must(validate_forecast_frame(std::move(rows), ForecastFrequency::Daily, {}));
  const struct {
    const char* label;
    RollingOriginSplitter splitter;
  } runs[] = {
      {"expanding, n_splits 5", must(rolling_origin_splitter_new(7, 1, 1, std::nullopt, 5, ForecastWindow::Expanding))},
      {"sliding 28, all origins", must(rolling_origin_splitter_sliding(7, 1, 28))},
  };
  for (const auto& run : runs) {
    const auto start = Clock::now();
    const auto folds = must(rolling_origin_split(run.splitter, frame));
    std::size_t indices = 0;
    for (const auto& f : folds) indices += f.train_indices.size() + f.validation_indices.size();
    std::printf("split 1M rows, %-24s %5zu folds %10zu indices  %8.1f ms\n", run.label, folds.size(), indices,
                ms_since(start));
  }
}

void bench_documents() {
  constexpr int predictions = 100'000;
  std::vector<ForecastPrediction> points;
  std::vector<ForecastIntervalPrediction> intervals;
  for (int i = 0; i < predictions; ++i) {
    ForecastPrediction p{fmt::format("s{}", i / 28), day(i % 28), static_cast<std::uint64_t>(i % 28 + 1), "naive",
                         0.1 * i};
    intervals.push_back({p.series_id, p.timestamp, p.horizon, p.model, 0.8, p.mean - 1, p.mean + 1});
    intervals.push_back({p.series_id, p.timestamp, p.horizon, p.model, 0.95, p.mean - 2, p.mean + 2});
    points.push_back(std::move(p));
  }
  const ForecastResult result = must(forecast_result_attach_intervals(std::move(points), std::move(intervals)));
  auto start = Clock::now();
  const std::string text = must(forecast_result_to_json(result));
  const double write_ms = ms_since(start);
  start = Clock::now();
  const ForecastResult back = must(forecast_result_from_json(text));
  const double read_ms = ms_since(start);
  std::printf("records document, 100k predictions × 2 levels: %zu bytes, write %.1f ms, read %.1f ms%s\n",
              text.size(), write_ms, read_ms, back.intervals == result.intervals ? "" : " (MISMATCH)");
}

HierarchyNode node(std::string id, std::optional<std::string> parent = std::nullopt) {
  return {std::move(id), std::move(parent)};
}

ForecastHierarchy three_levels(int regions, int leaves) {
  std::vector<HierarchyNode> nodes = {node("total")};
  for (int r = 0; r < regions; ++r) {
    const std::string region = fmt::format("r{}", r);
    nodes.push_back(node(region, "total"));
    for (int l = 0; l < leaves; ++l) nodes.push_back(node(fmt::format("{}_{}", region, l), region));
  }
  return must(build_hierarchy(std::move(nodes)));
}

ForecastMatrix random_matrix(std::size_t rows, std::size_t columns, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(1.0, 10.0);
  ForecastMatrix m(rows, std::vector<double>(columns));
  for (auto& row : m) {
    for (double& v : row) v = u(rng);
  }
  return m;
}

void bench_reconciliation(int leaves) {
  constexpr std::size_t horizons = 28;
  const ForecastHierarchy large = three_levels(100, leaves);
  const ForecastMatrix large_base = random_matrix(large.node_count(), horizons, 1);
  const ForecastHierarchy small = three_levels(10, 99);
  const ForecastMatrix small_base = random_matrix(small.node_count(), horizons, 2);
  ForecastMatrix residuals = random_matrix(small.node_count(), 48, 3);
  const struct {
    const char* label;
    const ForecastHierarchy* hierarchy;
    const ForecastMatrix* base;
    ReconciliationMethod method;
  } runs[] = {
      {"bottom_up", &large, &large_base, BottomUpReconciliation{}},
      {"ols", &large, &large_base, OlsReconciliation{}},
      {"wls", &large, &large_base, WlsReconciliation{std::vector<double>(large.node_count(), 2.0)}},
      {"min_trace", &small, &small_base, MinTraceReconciliation{residuals, 0.5}},
  };
  for (const auto& run : runs) {
    for (const char* backend : {"cpu", "auto"}) {
      const auto reconciler = must(new_hierarchy_reconciler(*run.hierarchy, run.method, backend));
      const auto start = Clock::now();
      const auto reconciled = must(reconcile_hierarchy(reconciler, *run.base));
      std::printf("reconcile %-9s %5zu nodes %5zu bottoms, %s (%s): %9.1f ms\n", run.label,
                  run.hierarchy->node_count(), run.hierarchy->bottom.size(), backend,
                  reconciler.backend.selected.c_str(), ms_since(start));
      if (reconciled.size() != run.hierarchy->node_count()) std::exit(1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures appear as each run ends
  const int leaves = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  bench_splits();
  bench_documents();
  bench_reconciliation(leaves);
  return 0;
}
