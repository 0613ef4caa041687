// Fit time of the boosting loops on synthetic data: the regressor against rows (2047 and 2048
// rows, where `Auto` switches to histograms), trees, depth and threads; a 10-class classifier;
// a ranker with query groups of 10, 100 and 1000 rows. Run: build with -DVELQUARION_BENCH=ON,
// then bench/bench_booster [scale] (scale multiplies the row counts, default 1).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "common/pool.h"
#include "core/booster/classifier.h"
#include "core/booster/fit.h"
#include "core/booster/ranker.h"

namespace {

using namespace velquarion;

const BackendSelection kCpu{"cpu", "cpu", {"cpu"}};

struct Problem {
  Dataset data;
  std::vector<double> y;
};

// rows × features uniform values; y a sum of steps of the first features plus noise.
Problem regression(std::size_t rows, std::size_t features, std::uint32_t seed) {
  // A fresh generator per call makes the problem depend only on its arguments: the same sizes and
  // seed repeat the same draws.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 0.1);
  std::vector<double> values(rows * features);
  for (double& v : values) v = u(rng);
  std::vector<double> y(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    const double* x = values.data() + i * features;
    // Reads the first four columns, so `features` must be at least 4. Before noise y lies between
    // -1 and 3.5; x = (0.6, 0.2, 0.5, 0.4) gives 2 - 1 + 0.1 = 1.1.
    y[i] = (x[0] > 0.5 ? 2.0 : 0.0) + (x[1] > 0.3 ? 1.0 : -1.0) + 0.5 * x[2] * x[3] + noise(rng);
  }
  // The matrix takes over `values` only here, after the loop above has finished reading rows
  // through pointers into it.
  return Problem{matrix_from_values(rows, features, std::move(values)).value(), std::move(y)};
}

// A failed fit ends the benchmark with its message.
template <class T>
void check(const Result<T, CoreError>& result) {
  if (result) return;
  std::fprintf(stderr, "fit failed: %s\n", result.error().display().c_str());
  std::exit(1);
}

// Times a single call, with no repeats or warm-up, so one slow run shows directly in the reported
// figure.
template <class F>
double seconds(F&& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Row-trees per second lets runs of different sizes be compared: 200,000 rows and 50 trees in 2 s
// print as 5,000,000.
void report(const char* what, std::size_t rows, std::size_t trees, double s) {
  std::printf("%-44s rows %8zu trees %5zu: %9.3f s  %12.0f row-trees/s\n", what, rows, trees, s,
              static_cast<double>(rows) * static_cast<double>(trees) / s);
}

double fit_regressor(const Problem& p, std::uint64_t trees, std::uint64_t depth) {
  TrainingConfig config = default_training_config();
  config.n_estimators = trees;
  config.max_depth = depth;
  // Configuration and plan are built before the clock starts, so only the fit and its result check
  // are timed.
  const TrainingPlan plan{config, kCpu};
  return seconds([&] { check(booster_fit_regressor(plan, p.data, p.y, std::nullopt)); });
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number parses as 0 and becomes 0.01, the smallest scale accepted.
  const double scale = argc > 1 ? std::max(0.01, std::atof(argv[1])) : 1.0;
  auto scaled = [&](std::size_t rows) { return std::max<std::size_t>(16, static_cast<std::size_t>(rows * scale)); };
  // Line buffering makes each result appear as soon as its fit ends, even when the output goes to
  // a file or pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("threads %zu, scale %.2f\n", current_thread_count(), scale);

  // The first two sizes ignore the scale so that they stay on either side of the switch; a scaled
  // size that falls below 2048 gets the exact-axis label too.
  for (std::size_t rows : {std::size_t{2047}, std::size_t{2048}, scaled(20000), scaled(200000)}) {
    const Problem p = regression(rows, 16, 1);
    report(rows < 2048 ? "regressor, rows (Auto: exact axis)" : "regressor, rows (Auto: histogram from 2048)", rows,
           50, fit_regressor(p, 50, 4));
  }
  // One dataset serves both the tree and the depth sweep, so within each sweep only the swept
  // setting changes.
  const Problem medium = regression(scaled(100000), 16, 2);
  for (std::uint64_t trees : {10, 50, 200}) report("regressor, trees", medium.y.size(), trees, fit_regressor(medium, trees, 4));
  for (std::uint64_t depth : {2, 4, 6, 8}) {
    char label[64];
    std::snprintf(label, sizeof label, "regressor, depth %llu", static_cast<unsigned long long>(depth));
    report(label, medium.y.size(), 50, fit_regressor(medium, 50, depth));
  }
  const Problem large = regression(scaled(200000), 16, 3);
  // The last entry repeats an earlier one on a machine with 1, 2 or 4 processors, and the fixed
  // entries may exceed the processors present.
  for (std::size_t threads : {std::size_t{1}, std::size_t{2}, std::size_t{4}, processors_online()}) {
    ThreadPool pool(threads);
    const double s = pool.install([&] { return fit_regressor(large, 50, 6); });
    char label[64];
    std::snprintf(label, sizeof label, "regressor, depth 6, %zu threads", threads);
    report(label, large.y.size(), 50, s);
  }

  {
    const Problem p = regression(scaled(50000), 16, 4);
    std::vector<double> labels(p.y.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
      // Maps y to whole labels 0 to 9, which must stay below the class count of 10 set below: y =
      // 1.1 gives floor(5.2) = 5. Label 0 needs y below -1, which only the noise can produce.
      labels[i] = std::clamp(std::floor((p.y[i] + 1.5) * 2.0), 0.0, 9.0);
    }
    ClassifierTrainingConfig config;
    config.objective = ClassifierObjective::MulticlassLogLoss;
    config.class_count = 10;
    config.n_estimators = 20;
    const ClassifierTrainingPlan plan{config, kCpu};
    const double s = seconds([&] { check(booster_fit_classifier(plan, p.data, labels, std::nullopt)); });
    // 200 is 20 iterations times 10 trees, one per class, so change it together with either
    // setting.
    report("classifier, 10 classes (10 trees per iteration)", labels.size(), 200, s);
  }

  for (std::size_t group : {10, 100, 1000}) {
    // Rounds the rows down to whole groups but keeps at least one, so the group sizes add up to
    // the row count. At scale 0.01, 200 / 1000 * 1000 is 0 and the maximum restores 1000 rows.
    const Problem p = regression(std::max<std::size_t>(group, scaled(20000) / group * group), 16, 5);
    std::vector<double> relevance(p.y.size());
    // Rounds y to whole grades from 0 to 4: 1.1 becomes 1, and negative values become 0.
    for (std::size_t i = 0; i < relevance.size(); ++i) relevance[i] = std::clamp(std::round(p.y[i]), 0.0, 4.0);
    // The parentheses matter: they make rows / group entries each equal to `group`, where braces
    // would make a list of just those two numbers.
    const std::vector<std::uint64_t> groups(relevance.size() / group, group);
    RankerTrainingConfig config;
    config.n_estimators = 10;
    const RankerTrainingPlan plan{config, kCpu};
    const double s = seconds([&] { check(booster_fit_ranker(plan, p.data, relevance, groups, std::nullopt)); });
    char label[64];
    std::snprintf(label, sizeof label, "ranker, LambdaRank, groups of %zu", group);
    report(label, relevance.size(), 10, s);
  }
  return 0;
}
