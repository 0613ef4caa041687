// Ordinary kriging prediction: shared system, neighbour search and leave-one-out kernels.
#include "core/utilities/kriging.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "accelerator/dense_operations.h"
#include "accelerator/operations.h"
#include "common/pool.h"

namespace velquarion {
namespace {

// Predicts values at target points from scattered observations by solving a linear system for the
// weights. When the config limits the neighbours, each target gets its own system, assembled from
// the observations its search selects. Otherwise the targets share one matrix, which is factorised
// once and then solved for batches of right-hand sides, made on the processor or from a backend's
// distance rows. Leave-one-out prediction has the same two forms; the unlimited one cuts the
// held-out row and column from a ready matrix.
constexpr std::size_t kNoSkip = static_cast<std::size_t>(-1);

CoreError empty_targets() { return core_invalid("kriging targets must not be empty"); }
CoreError target_not_finite() { return core_invalid("kriging target coordinates must be finite"); }

bool finite_target(KrigingTarget t) { return std::isfinite(t.x) && std::isfinite(t.y); }

// An observation that passed the distance limit; index is its place in the caller's observations,
// which also breaks ties in distance.
struct Candidate {
  double distance;
  std::size_t index;
};

// Ascending distance, then index; a NaN distance ranks after every number.
bool nearer(const Candidate& a, const Candidate& b) {
  const bool a_nan = std::isnan(a.distance), b_nan = std::isnan(b.distance);
  // Exactly one of the two is NaN here, so a is nearer just when b is the NaN. Ranking NaN
  // explicitly keeps this a strict weak ordering, which partial_sort requires.
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.distance != b.distance) return a.distance < b.distance;
  return a.index < b.index;
}

// Assembles, factorises and solves the system of the given observations (system order) at a target.
Result<KrigingPrediction, CoreError> krige_local(std::span<const KrigingObservation> local,
                                                 const OrdinaryKrigingConfig& config, KrigingTarget target,
                                                 std::vector<std::size_t> neighbors) {
  const std::size_t m = VQ_TRY(kriging_system_size(local.size(), config.drift));
  KrigingMatrix matrix{m, std::vector<double>(m * m)};
  // Writes row r and nothing else, so the rows can be filled in any order and by several threads
  // at once.
  auto row = [&](std::size_t r) {
    kriging_system_matrix_row(local, config, r, std::span<double>(matrix.entries).subspan(r * m, m));
  };
  // Small systems are filled in place, without handing rows to the pool.
  if (m >= 64) {
    parallel_for(m, row);
  } else {
    for (std::size_t r = 0; r < m; ++r) row(r);
  }
  const auto rhs = kriging_rhs_vector(local, config, target);
  // The solve takes over the matrix, while rhs is still needed afterwards to finish the
  // prediction.
  const auto solution = VQ_TRY(solve_kriging_system(std::move(matrix), rhs));
  return finish_kriging_prediction(local, config, rhs, solution, target, std::move(neighbors));
}

// The neighbour search over every observation but `skip`; neighbour indices are into `observations`.
Result<KrigingPrediction, CoreError> predict_with_search(std::span<const KrigingObservation> observations,
                                                         const OrdinaryKrigingConfig& config, KrigingTarget target,
                                                         std::size_t skip) {
  if (!finite_target(target)) return std::unexpected(target_not_finite());
  std::vector<Candidate> candidates;
  candidates.reserve(observations.size());
  for (std::size_t i = 0; i < observations.size(); ++i) {
    // Skips by index, not by position in space, so another observation at the same coordinates as
    // the held-out one stays in the search.
    if (i == skip) continue;
    const double d =
        kriging_anisotropic_distance(config, observations[i].x - target.x, observations[i].y - target.y);
    // Written as a negated comparison so that a NaN distance is dropped when a limit is set. A
    // distance equal to the limit is kept.
    if (config.max_distance && !(d <= *config.max_distance)) continue;
    candidates.push_back({d, i});
  }
  std::size_t k = candidates.size();
  if (config.max_neighbors) k = std::min(k, *config.max_neighbors);
  // Brings the k nearest to the front in order and leaves the rest unsorted. With ties settled by
  // index, the choice and order of neighbours depend on the input alone. Without max_neighbors, k
  // is the full count and this sorts everything.
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(k), candidates.end(),
                    nearer);
  // Checked before the local system is built, so too few candidates within max_distance give an
  // error about the count and not a failed solve.
  VQ_TRY_VOID(check_kriging_neighbor_count(config, k));
  std::vector<KrigingObservation> local(k);
  std::vector<std::size_t> neighbors(k);
  // local and neighbors are filled in step: entry c of both stands for the same observation, as
  // the system order and the reported indices have to agree.
  for (std::size_t c = 0; c < k; ++c) {
    neighbors[c] = candidates[c].index;
    local[c] = observations[candidates[c].index];
  }
  return krige_local(local, config, target, std::move(neighbors));
}

// Neighbour list for the shared system, where every observation takes part in each prediction.
std::vector<std::size_t> all_indices(std::size_t n) {
  std::vector<std::size_t> indices(n);
  std::iota(indices.begin(), indices.end(), std::size_t{0});
  return indices;
}

// Targets of a batch are a multiple of this: whole panels of the substitution on every path.
constexpr std::size_t kTargetBatch = 32;
// Targets whose backend distance rows are held at once.
constexpr std::size_t kBackendTargetBlock = 4096;

// Solves targets [begin, end) with the shared factors, `rhs_of(t)` giving target t's right-hand
// side; the first failing target in the batch decides its error.
template <class RhsOf>
Result<std::vector<KrigingPrediction>, CoreError> solve_shared_batch(const OrdinaryKrigingSystem& system,
                                                                     std::span<const KrigingTarget> targets,
                                                                     std::size_t begin, std::size_t end,
                                                                     RhsOf&& rhs_of) {
  const std::size_t m = system.factors.size, w = end - begin;
  auto finite = [](std::span<const double> v) {
    return std::ranges::all_of(v, [](double x) { return std::isfinite(x); });
  };
  std::vector<Result<std::vector<double>, CoreError>> rhs;
  rhs.reserve(w);
  // Right-hand sides lie one after another, target t in entries t · m to t · m + m - 1; with m =
  // 5, target 2 has entries 10 to 14. The substitution overwrites them with the solutions.
  std::vector<double> block(m * w, 0.0);
  for (std::size_t t = 0; t < w; ++t) {
    rhs.push_back(rhs_of(begin + t));
    // A failed or non-finite right-hand side leaves its zeros in place, so the other targets can
    // still be solved together. Its error is raised in the loop below.
    if (rhs[t] && finite(*rhs[t])) std::copy_n(rhs[t]->begin(), m, block.begin() + static_cast<std::ptrdiff_t>(t * m));
  }
  if (!linalg::lu_substitute_many(system.factors, block, w)) return std::unexpected(Interrupted{});
  std::vector<KrigingPrediction> out;
  out.reserve(w);
  // Goes through the targets in order after the joint solve, so the lowest failing target decides
  // the error whichever kind of failure it is.
  for (std::size_t t = 0; t < w; ++t) {
    if (!rhs[t]) return std::unexpected(rhs[t].error());
    const std::span<const double> solution(block.data() + t * m, m);
    // The right-hand side is tested again because its place in the block was left at zero, and a
    // solution computed from zeros says nothing about it.
    if (!finite(*rhs[t]) || !finite(solution)) return std::unexpected(core_invalid("{}", kNonFiniteKrigingSolveMessage));
    out.push_back(VQ_TRY(finish_kriging_prediction(system.observations, system.config, *rhs[t], solution,
                                                   targets[begin + t], all_indices(system.observations.size()))));
  }
  return out;
}

// Needs at least one target: with none, the batch count below would be 0 and the width would
// divide by it. Both call paths ensure this.
template <class RhsOf>
Result<std::vector<KrigingPrediction>, CoreError> solve_shared_all(const OrdinaryKrigingSystem& system,
                                                                   std::span<const KrigingTarget> targets,
                                                                   RhsOf&& rhs_of) {
  // Batches as wide as the substitution takes in one pass (sized from the L2 cache, so that each
  // tile of the factors read serves as many targets as fit), the fewest that give every thread the
  // same number, split evenly. Each target's value is the same in any batch.
  const std::size_t threads = std::max<std::size_t>(1, current_thread_count());
  const std::size_t widest = linalg::substitution_batch_width();
  // Batches needed at the widest size, rounded up to a multiple of the threads. For 1000 targets,
  // a widest batch of 128 and 6 threads, 8 batches become 12.
  const std::size_t even = ((targets.size() + widest - 1) / widest + threads - 1) / threads * threads;
  // Even share per batch, rounded up to a multiple of kTargetBatch. In the same example 1000 / (12
  // · 32) rounds up to 3, so the width is 96, and 11 batches are enough, the last one holding 40
  // targets.
  const std::size_t width = (targets.size() + even * kTargetBatch - 1) / (even * kTargetBatch) * kTargetBatch;
  const std::size_t batches = (targets.size() + width - 1) / width;
  auto parts = VQ_TRY(try_parallel_map(batches, [&](std::size_t b) -> Result<std::vector<KrigingPrediction>, CoreError> {
    VQ_TRY_VOID(check_interrupt());
    return solve_shared_batch(system, targets, b * width, std::min(targets.size(), (b + 1) * width), rhs_of);
  }));
  // Parts are joined in batch order, so entry i of the result belongs to target i.
  std::vector<KrigingPrediction> out;
  out.reserve(targets.size());
  for (auto& part : parts)
    for (auto& p : part) out.push_back(std::move(p));
  return out;
}

}  // namespace

// Tests the configured minimum first, then the minimum set by the drift. With fewer observations
// than drift terms the drift coefficients are not determined and the system has no unique
// solution.
Result<void, CoreError> check_kriging_neighbor_count(const OrdinaryKrigingConfig& config, std::size_t neighbors) {
  if (neighbors < config.min_neighbors) {
    return std::unexpected(
        core_invalid("kriging found {} neighbors, but min_neighbors is {}", neighbors, config.min_neighbors));
  }
  const std::size_t terms = drift_term_count(config.drift);
  if (neighbors < terms) {
    return std::unexpected(core_invalid("kriging drift {} requires at least {} neighbors; got {}",
                                        drift_message_text(config.drift), terms, neighbors));
  }
  return {};
}

Result<void, CoreError> validate_kriging_observations(std::span<const KrigingObservation> observations) {
  // An error about the coordinates comes before one about the value of the same observation, and
  // the lowest failing index is the one reported.
  if (observations.empty()) return std::unexpected(core_invalid("kriging observations must not be empty"));
  for (std::size_t i = 0; i < observations.size(); ++i) {
    const auto& o = observations[i];
    if (!std::isfinite(o.x) || !std::isfinite(o.y))
      return std::unexpected(core_invalid("kriging observation {} coordinates must be finite", i));
    if (!std::isfinite(o.value)) return std::unexpected(core_invalid("kriging observation {} value must be finite", i));
  }
  return {};
}

// Asks for a backend that can compute pairwise distances, the one operation kriging hands over,
// and turns a selection failure into a message for the caller.
Result<BackendSelection, CoreError> select_kriging_backend(std::optional<std::string_view> backend) {
  auto selection = select_backend_for_operation(backend, AcceleratorOperation::PairwiseDistance);
  if (!selection) return std::unexpected(core_invalid("{}", backend_error_to_string(selection.error())));
  return std::move(*selection);
}

Result<std::vector<KrigingPrediction>, CoreError> ordinary_kriging_predict_many(
    std::span<const KrigingObservation> observations, std::span<const KrigingTarget> targets,
    const OrdinaryKrigingConfig& config, std::optional<std::string_view> backend) {
  const auto checked = VQ_TRY(validate_kriging_config(config));
  VQ_TRY_VOID(validate_kriging_observations(observations));
  if (targets.empty()) return std::unexpected(empty_targets());
  // Upper bound on the weights per target. With max_distance alone the number found is not known
  // in advance, so all observations are counted.
  const std::size_t weights_each =
      checked.max_neighbors ? std::min(*checked.max_neighbors, observations.size()) : observations.size();
  if (checked.neighbor_limited()) {
    VQ_TRY(select_kriging_backend(backend));  // a check only: the search stays on the processor
    VQ_TRY_VOID(check_kriging_results_fit(targets.size(), weights_each));
    // Targets are independent here: each runs its own search and solves its own system, so they
    // are spread over the threads one by one.
    return try_parallel_map(targets.size(), [&](std::size_t t) -> Result<KrigingPrediction, CoreError> {
      VQ_TRY_VOID(check_interrupt());
      return kriging_predict(observations, checked, targets[t]);
    });
  }
  const auto system = VQ_TRY(build_ordinary_kriging_system(observations, checked, backend, targets.size()));
  return kriging_system_predict_many(system, targets);
}

Result<OrdinaryKrigingSystem, CoreError> build_ordinary_kriging_system(std::span<const KrigingObservation> observations,
                                                                      const OrdinaryKrigingConfig& config,
                                                                      std::optional<std::string_view> backend,
                                                                      std::size_t result_targets) {
  const auto checked = VQ_TRY(validate_kriging_config(config));
  VQ_TRY_VOID(validate_kriging_observations(observations));
  // One factorisation can serve many targets only if they all use the same observations, which a
  // limit on neighbours or distance would break.
  if (checked.neighbor_limited()) {
    return std::unexpected(core_invalid(
        "OrdinaryKrigingSystem requires all-neighbor config; use ordinary_kriging_predict_many for max_neighbors or "
        "max_distance"));
  }
  const std::size_t n = observations.size(), terms = drift_term_count(checked.drift);
  if (n < checked.min_neighbors)
    return std::unexpected(core_invalid("kriging found {} neighbors, but min_neighbors is {}", n, checked.min_neighbors));
  // The same rule as in check_kriging_neighbor_count, worded for observations because no search
  // takes place here.
  if (n < terms) {
    return std::unexpected(core_invalid("kriging drift {} requires at least {} observations; got {}",
                                        drift_message_text(checked.drift), terms, n));
  }
  auto selection = VQ_TRY(select_kriging_backend(backend));
  // Comes before the matrix is assembled, so a result that is too large is refused before the
  // costly work.
  VQ_TRY_VOID(check_kriging_results_fit(result_targets, n));
  auto matrix = VQ_TRY(kriging_system_matrix(observations, checked, selection));
  auto factors = factorize_kriging_system(std::move(matrix), true);
  // A stop request is told apart from a real failure first; otherwise an interrupted factorisation
  // would be reported as a singular system.
  if (!factors && factors.error() == linalg::LinearAlgebraFailure::Stopped) return std::unexpected(Interrupted{});
  if (!factors) return std::unexpected(core_invalid("{}", kSingularKrigingSystemMessage));
  // The observations are copied into the system, so it does not depend on the caller's span and
  // can be reused for later calls.
  return OrdinaryKrigingSystem{checked, std::move(*factors), std::move(selection),
                               std::vector<KrigingObservation>(observations.begin(), observations.end()), terms};
}

Result<std::vector<KrigingPrediction>, CoreError> kriging_system_predict_many(const OrdinaryKrigingSystem& system,
                                                                              std::span<const KrigingTarget> targets) {
  if (targets.empty()) return std::unexpected(empty_targets());
  const std::size_t n = system.observations.size();
  // The choice depends on the number of targets and observations as well as on the backend, so the
  // same system can take either path from call to call.
  if (!uses_accelerator(system.backend, targets.size(), n)) {
    return solve_shared_all(system, targets, [&](std::size_t t) -> Result<std::vector<double>, CoreError> {
      // On this path a target is checked when its right-hand side is made, and the batch solve
      // passes the error on.
      if (!finite_target(targets[t])) return std::unexpected(target_not_finite());
      return kriging_rhs_vector(system.observations, system.config, targets[t]);
    });
  }
  // On the backend path the targets are checked together beforehand, before any coordinates are
  // converted or sent.
  for (const auto& t : targets)
    if (!finite_target(t)) return std::unexpected(target_not_finite());
  // Observations are converted once and reused for each block. In these coordinates the plain
  // squared distance already includes the anisotropy, so the backend needs no knowledge of the
  // config.
  FloatRows points(n);
  for (std::size_t i = 0; i < n; ++i)
    points[i] = kriging_anisotropic_coordinates(system.config, system.observations[i].x, system.observations[i].y);
  // Targets go to the backend in blocks, so the 32-bit distance rows in memory stay bounded.
  std::vector<KrigingPrediction> out;
  out.reserve(targets.size());
  // For 10000 targets the blocks hold 4096, 4096 and 1808.
  for (std::size_t begin = 0; begin < targets.size(); begin += kBackendTargetBlock) {
    const auto block = targets.subspan(begin, std::min(kBackendTargetBlock, targets.size() - begin));
    FloatRows queries(block.size());
    for (std::size_t t = 0; t < block.size(); ++t)
      queries[t] = kriging_anisotropic_coordinates(system.config, block[t].x, block[t].y);
    auto squared = pairwise_squared_distances(system.backend, queries, points);
    if (!squared) return std::unexpected(core_invalid("{}", backend_error_to_string(squared.error())));
    // The index t counts within the block, for the distance rows and the targets alike, because
    // the block is passed as the target list.
    auto part = VQ_TRY(solve_shared_all(system, block, [&](std::size_t t) {
      return kriging_rhs_from_squared_distances((*squared)[t], system.config, block[t]);
    }));
    for (auto& p : part) out.push_back(std::move(p));
  }
  return out;
}

Result<KrigingPrediction, CoreError> kriging_predict(std::span<const KrigingObservation> observations,
                                                     const OrdinaryKrigingConfig& config, KrigingTarget target) {
  // kNoSkip is the largest size_t, which no observation index reaches, so nothing is left out. The
  // search itself checks the target and the neighbour count; the config and observations are
  // expected to be validated already.
  return predict_with_search(observations, config, target, kNoSkip);
}

Result<KrigingPrediction, CoreError> kriging_loo_predict_limited(std::span<const KrigingObservation> observations,
                                                                 const OrdinaryKrigingConfig& config,
                                                                 std::size_t held_out) {
  const auto& o = observations[held_out];
  // The target is the held-out observation's own position; without the skip it would find itself
  // at distance zero. held_out must be a valid index.
  return predict_with_search(observations, config, {o.x, o.y}, held_out);
}

Result<KrigingPrediction, CoreError> kriging_loo_predict_full(std::span<const KrigingObservation> observations,
                                                              const OrdinaryKrigingConfig& config,
                                                              const KrigingMatrix& full_matrix, std::size_t held_out) {
  // The full matrix holds the observations in the first n rows and columns and the drift terms
  // after them, so held_out has to be below n.
  const std::size_t n = observations.size(), m = full_matrix.size, reduced = m - 1;
  // Every row and column of the full system but the held-out one, in order.
  auto kept = [&](std::size_t a) { return a < held_out ? a : a + 1; };
  // Thousands of observations make this copy a good part of a second: it is made row by row (each
  // the row's entries before and after the held-out column), looking for a stop before each, with
  // no zero fill of the whole beforehand.
  KrigingMatrix matrix{reduced, {}};
  matrix.entries.reserve(reduced * reduced);
  const double* full = full_matrix.entries.data();
  // With held_out = 2, kept maps 0, 1, 2, 3 to 0, 1, 3, 4. Rows are skipped through kept, and the
  // held-out column falls between the two inserts.
  for (std::size_t a = 0; a < reduced; ++a) {
    VQ_TRY_VOID(check_interrupt());
    const double* source = full + kept(a) * m;
    matrix.entries.insert(matrix.entries.end(), source, source + held_out);
    matrix.entries.insert(matrix.entries.end(), source + held_out + 1, source + m);
  }
  const auto& target_observation = observations[held_out];
  std::vector<double> rhs;
  rhs.reserve(reduced);
  std::vector<KrigingObservation> local;
  local.reserve(n - 1);
  std::vector<std::size_t> neighbors;
  neighbors.reserve(n - 1);
  // Covers the observation rows alone; the drift entries are appended below. The condition a + 1 <
  // n avoids n - 1, which would wrap around for n = 0.
  for (std::size_t a = 0; a + 1 < n; ++a) {
    // The held-out row already holds the entries between the target and each other observation, so
    // nothing is computed from distances again.
    rhs.push_back(full[held_out * m + kept(a)]);
    local.push_back(observations[kept(a)]);
    neighbors.push_back(kept(a));
  }
  const KrigingTarget target{target_observation.x, target_observation.y};
  // Has to follow the loop, because the drift entries stand after the observations in the reduced
  // matrix too.
  append_drift_terms(config.drift, target.x, target.y, rhs);
  const auto solution = VQ_TRY(solve_kriging_system(std::move(matrix), rhs));
  // neighbors holds indices into the full observation list, while local and rhs follow the reduced
  // order.
  return finish_kriging_prediction(local, config, rhs, solution, target, std::move(neighbors));
}

}  // namespace velquarion
