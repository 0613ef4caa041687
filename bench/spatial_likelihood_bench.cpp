// The exact spatial likelihood's cost: the log-determinant of one dense n × n filter matrix I - pW
// (king-contiguity grid weights, 8 neighbours inside, row-standardised; p = 0.5), on one thread and
// on every core, and the spatial lag and error fits of 5 features at n 1000, whose 283 evaluations
// give the time per evaluation. Prints each result's bits so that a faster build can be checked to
// give the same numbers.
//
//   bench_spatial_likelihood [sizes, e.g. 1000,2000] [runs] [fit size, 0 for none] [fit threads: all, 1 or 1,all]
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/pool.h"
#include "spatial_econ/estimators.h"
#include "spatial_econ/likelihood_search.h"

using namespace velquarion;

namespace {

// Measures the log-determinant and the two spatial regression fits on weights that king_grid lays
// out as compressed sparse rows over a square-ish grid. For each size, main runs best_log_det
// inside a one-thread pool and then outside it, and compares the two values bit by bit. The fits
// then use features and noise drawn from uniform, whose global state advances with every draw, so
// the order of the draws fixes the data. Failures of the library calls go through bench::check.
SpatialWeights king_grid(std::size_t n) {
  const std::size_t side = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(n))));
  SpatialWeights w;
  w.n_nodes = n;
  w.indptr.push_back(0);
  for (std::size_t i = 0; i < n; ++i) {
    const long r = static_cast<long>(i / side), c = static_cast<long>(i % side);
    std::vector<std::uint64_t> row;
    for (long dr = -1; dr <= 1; ++dr)
      for (long dc = -1; dc <= 1; ++dc) {
        if (dr == 0 && dc == 0) continue;
        const long rr = r + dr, cc = c + dc;
        // The bottom edge needs no test here, because the j < n test below drops cells past the
        // end, including those missing from an unfinished last row. For n = 10 the side is 4, and
        // node 9 at row 2, column 1 loses its right neighbour, cell 10.
        if (rr < 0 || cc < 0 || cc >= static_cast<long>(side)) continue;
        const std::size_t j = static_cast<std::size_t>(rr) * side + static_cast<std::size_t>(cc);
        if (j < n) row.push_back(j);
      }
    for (std::uint64_t j : row) {
      w.indices.push_back(j);
      // Dividing by the neighbour count makes each row with neighbours sum to 1: a corner of a
      // full grid has three neighbours at 1/3 each. A row without neighbours adds no entries, so
      // nothing is divided by zero.
      w.data.push_back(1.0 / static_cast<double>(row.size()));
    }
    w.indptr.push_back(w.indices.size());
  }
  w.row_normalized = true;
  return w;
}

double best_log_det(const SpatialWeights& w, int runs, double& value) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    // The determinant call takes the matrix by move, so each run builds a new one, before the
    // clock starts.
    auto m = bench::check(spatial_filter_matrix(w, 0.5), "filter matrix");
    const auto start = std::chrono::steady_clock::now();
    value = bench::check(log_abs_determinant(std::move(m), w.n_nodes), "log determinant");
    best = std::min(best, bench::seconds_since(start));
  }
  return best;
}

std::uint64_t state = 7;
double uniform() {
  // Unsigned overflow wraps modulo 2^64, which this generator relies on. The fixed starting state
  // gives the same sequence in every process.
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  // The top 53 bits fill a double's precision exactly; scaling by 2^-53 gives [0, 1), and the rest
  // maps that to [-1, 1).
  return static_cast<double>(state >> 11) * 0x1p-53 * 2.0 - 1.0;
}

std::vector<std::size_t> parse_list(const char* text) {
  std::vector<std::size_t> out;
  for (const char* p = text; *p;) {
    // strtoull moves p itself to the first character after the number, so the loop advances
    // without an index: "1000,2000" gives 1000, stops at the comma, then gives 2000.
    out.push_back(std::strtoull(p, const_cast<char**>(&p), 10));
    if (*p == ',') ++p;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const auto sizes = parse_list(argc > 1 ? argv[1] : "1000,2000");
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::size_t fit_size = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1000;
  const std::string fit_threads = argc > 4 ? argv[4] : "all";
  ThreadPool one(1);
  const std::size_t all = processors_online();
  for (std::size_t n : sizes) {
    const SpatialWeights w = king_grid(n);
    double v1 = 0.0, vall = 0.0;
    const double t1 = one.install([&] { return best_log_det(w, runs, v1); });
    const double tall = best_log_det(w, runs, vall);
    // Elimination of an n × n matrix takes about n³/3 multiply-and-subtract updates. The printout
    // counts two operations for each, so n = 1000 is about 0.67 billion operations.
    const double updates = static_cast<double>(n) * static_cast<double>(n) * static_cast<double>(n) / 3.0;
    std::printf("log det n=%5zu  1 thread %8.2f ms (%5.1f GFLOP/s)  %zu threads %8.2f ms  value %.17g bits %016" PRIx64
                "%s\n",
                n, t1 * 1e3, 2.0 * updates / t1 * 1e-9, all, tall * 1e3, vall, std::bit_cast<std::uint64_t>(vall),
                std::bit_cast<std::uint64_t>(v1) == std::bit_cast<std::uint64_t>(vall) ? "" : " (thread counts differ)");
  }
  if (fit_size == 0) return 0;
  const SpatialWeights w = king_grid(fit_size);
  DenseRows x(fit_size, std::vector<double>(5));
  std::vector<double> y(fit_size);
  for (std::size_t i = 0; i < fit_size; ++i) {
    double s = 1.0;
    for (std::size_t k = 0; k < 5; ++k) {
      x[i][k] = uniform();
      // The coefficients are 0.3, 0.6, 0.9, 1.2 and 1.5 over an intercept of 1, and the noise
      // added to y stays within 0.2. The target has no spatial term of its own.
      s += static_cast<double>(k + 1) * 0.3 * x[i][k];
    }
    y[i] = s + 0.2 * uniform();
  }
  for (bool all_cores : {false, true}) {
    // A substring test selects the runs, so "1,all" does both, one thread first, while the default
    // "all" skips the one-thread pass.
    if (fit_threads.find(all_cores ? "all" : "1") == std::string::npos) continue;
    for (auto kind : {SpatialModelKind::SpatialLag, SpatialModelKind::SpatialError}) {
      const auto start = std::chrono::steady_clock::now();
      auto fit = [&] { return bench::check(fit_spatial_regression(kind, x, y, w, std::string("cpu")), "fit"); };
      const auto model = all_cores ? fit() : one.install(fit);
      const double t = bench::seconds_since(start);
      const double ll = *model.diagnostics.log_likelihood;
      const double p = model.rho ? *model.rho : *model.lambda;
      std::printf("%-13s fit n=%zu  %s  %7.3f s  per evaluation %6.2f ms  parameter %.17g  log likelihood bits "
                  "%016" PRIx64 "\n",
                  std::string(spatial_model_kind_name(kind)).c_str(), fit_size, all_cores ? "all cores" : "1 thread ",
                  t, t / 283.0 * 1e3, p, std::bit_cast<std::uint64_t>(ll));
    }
  }
  return 0;
}
