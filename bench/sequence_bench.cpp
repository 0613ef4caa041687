// The sequence toolkit at scale: the four state-space methods on 1M rows, the Viterbi and
// posterior-mean decoders on 1000 rows with 100 and 1000 reference states, and blends of 10
// candidates × 100k rows in each weight mode, printing the wall time of each.
// Run: build with -DVELQUARION_BENCH=ON, then bench/bench_sequence.
//
// The comparison point is a numba-compiled implementation of the same loops (one pass per
// filter, O(n · K²) per decoder, one blended prediction per row and step of the constrained fit).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/forecasting/sequence/blending.h"
#include "core/forecasting/sequence/reference_path.h"
#include "core/forecasting/sequence/state_space.h"

#include "bench_support.h"

namespace {

using velquarion::bench::seconds_since;

using namespace velquarion;

template <class T>
void check(const Result<T, CoreError>& result, const char* what) {
  if (!result) {
    std::fprintf(stderr, "%s failed: %s\n", what, result.error().display().c_str());
    std::exit(1);
  }
}

// A rising reference curve with a wiggle, of `points` points over [0, 100].
ReferenceSignal reference(std::size_t points) {
  ReferenceSignal r;
  for (std::size_t k = 0; k < points; ++k) {
    const double x = 100.0 * static_cast<double>(k) / static_cast<double>(points - 1);
    r.axis.push_back(x);
    r.signal.push_back(x + 3.0 * std::sin(x / 4.0));
  }
  return r;
}

// A series moving along the curve at rate 0.9 per unit of position; the last tenth unknown.
SequenceSeries series(std::size_t rows, double spacing, const ReferenceSignal& ref) {
  SequenceSeries s{"s", {}};
  s.rows.reserve(rows);
  const std::size_t known = rows - rows / 10;
  for (std::size_t i = 0; i < rows; ++i) {
    SequenceRow row;
    row.row_id = std::to_string(i);
    row.position = static_cast<double>(i) * spacing;
    if (i < known) {
      const double axis = std::fmod(0.9 * row.position, 100.0);
      row.target = axis + 3.0 * std::sin(axis / 4.0) + 0.1 * std::sin(static_cast<double>(i));
    }
    s.rows.push_back(std::move(row));
  }
  s.rows[0].reference_axis = ref.axis.front();
  return s;
}

void state_space() {
  const ReferenceSignal ref = reference(1000);
  const SequenceSeries s = series(1000000, 1e-4, ref);
  const SequenceStateSpaceConfig config;
  const struct {
    const char* name;
    Result<SequenceStateSpaceResult, CoreError> (*method)(const SequenceSeries&, const ReferenceSignal&,
                                                           const SequenceStateSpaceConfig&);
  } methods[] = {{"ekf", &sequence_forward_ekf},
                 {"rts", &sequence_rts_smoother},
                 {"ukf", &sequence_ukf_reference},
                 {"continuation", &sequence_continuation}};
  for (const auto& m : methods) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = m.method(s, ref, config);
    check(result, m.name);
    std::printf("state space %-12s 1000000 rows  %8.1f ms\n", m.name, 1e3 * seconds_since(start));
  }
}

void decoders() {
  for (const std::size_t states : {100, 1000}) {
    const ReferenceSignal ref = reference(states);
    const SequenceSeries s = series(1000, 0.1, ref);
    ReferencePathConfig config;
    config.smoothness_penalty = 0.1;
    auto start = std::chrono::steady_clock::now();
    check(sequence_reference_path_viterbi(s, ref, config), "viterbi");
    std::printf("viterbi         1000 rows × %4zu states  %8.1f ms\n", states, 1e3 * seconds_since(start));
    start = std::chrono::steady_clock::now();
    check(sequence_reference_path_posterior_mean(s, ref, config), "posterior mean");
    std::printf("posterior mean  1000 rows × %4zu states  %8.1f ms\n", states, 1e3 * seconds_since(start));
  }
}

void blends() {
  constexpr std::size_t rows = 100000;
  std::vector<SequenceCandidatePrediction> actuals;
  std::vector<SequenceCandidate> candidates(10);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::string series_id = "s" + std::to_string(i % 100);
    const std::string row_id = std::to_string(i);
    const double actual = std::sin(static_cast<double>(i) / 50.0);
    actuals.push_back({series_id, row_id, actual});
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      const double error = 0.05 * static_cast<double>(c + 1) * std::cos(static_cast<double>(i * (c + 3)));
      candidates[c].predictions.push_back({series_id, row_id, actual + error});
    }
  }
  SequenceBlendWeights fixed;
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    candidates[c].name = "candidate_" + std::to_string(c);
    fixed[candidates[c].name] = 1.0;
  }
  const auto time_mode = [&](const char* mode, auto weights_of) {
    const auto start = std::chrono::steady_clock::now();
    const auto weights = weights_of();
    check(weights, mode);
    check(sequence_blend(*weights, candidates), mode);
    std::printf("blend %-12s 10 candidates × 100000 rows  %8.1f ms\n", mode, 1e3 * seconds_since(start));
  };
  time_mode("fixed", [&] { return validate_fixed_blend_weights(fixed); });
  time_mode("validation", [&] { return sequence_validation_derived_weights(candidates, actuals); });
  time_mode("constrained", [&] { return sequence_constrained_nonnegative_weights(candidates, actuals); });
}

}  // namespace

int main() {
  state_space();
  decoders();
  blends();
  return 0;
}
