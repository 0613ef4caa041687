// Embedding table training (see embedding_table_train.h).
#include "neural/trainer/embedding_table_train.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "accelerator/dense_operations.h"
#include "accelerator/operations.h"
#include "accelerator/size_math.h"
#include "common/interrupt.h"
#include "common/linear_algebra.h"
#include "common/memory.h"
#include "common/pool.h"
#include "common/stoppable_sort.h"

namespace velquarion {
namespace {

constexpr std::uint64_t kGamma = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t kAcceleratedWork = 16384;
constexpr double kRidge = 0.01;
constexpr std::size_t kRowChunk = 256;

template <class... Args>
NeuralError invalid(fmt::format_string<Args...> format, Args&&... args) {
  return NeuralError::make(NeuralError::Kind::InvalidArgument, format, std::forward<Args>(args)...);
}

std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Σ of 32-bit squares, summed in 64 bits.
double squared_norm(std::span<const float> values) {
  double sum = 0.0;
  for (float v : values) sum += static_cast<double>(v * v);
  return sum;
}

double dot_wide(std::span<const float> a, std::span<const float> b) {
  double sum = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) sum += static_cast<double>(a[k]) * static_cast<double>(b[k]);
  return sum;
}

// One row per distinct id in ascending id order, each with the mean of its targets summed in
// observation order. Millions of observations sort and group for a second: both look as they go.
Result<std::vector<EmbeddingTrainingRow>, NeuralError> group_rows(std::span<const std::uint64_t> ids,
                                                                  std::span<const float> targets) {
  std::vector<std::pair<std::uint64_t, float>> observations(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) observations[i] = {ids[i], targets[i]};
  VQ_TRY_VOID(stoppable_stable_sort(observations, [](const auto& a, const auto& b) { return a.first < b.first; }));
  std::vector<EmbeddingTrainingRow> rows;
  PacedLook look;
  for (std::size_t i = 0; i < observations.size();) {
    VQ_TRY_VOID(look());
    const std::uint64_t id = observations[i].first;
    double sum = 0.0;
    std::size_t count = 0;
    for (; i < observations.size() && observations[i].first == id; ++i, ++count) sum += observations[i].second;
    EmbeddingTrainingRow& row = rows.emplace_back();
    row.id = id;
    row.mean_target = sum / static_cast<double>(count);
    row.support_count = static_cast<double>(count);
  }
  return rows;
}

Result<std::vector<float>, NeuralError> initial_direction(const std::vector<EmbeddingTrainingRow>& rows,
                                                          std::size_t dim, std::uint64_t seed) {
  std::vector<float> u(dim, 0.0f);
  double total = 0.0;
  PacedLook look;
  for (const EmbeddingTrainingRow& row : rows) {
    VQ_TRY_VOID(look());
    const float count = static_cast<float>(row.support_count);
    for (std::size_t k = 0; k < dim; ++k) u[k] += row.prior_values[k] * count;
    total += row.support_count;
  }
  if (total > 0.0) {
    for (float& x : u) x /= static_cast<float>(total);
  }
  if (squared_norm(u) < 1e-12) {
    std::fill(u.begin(), u.end(), 0.0f);
    u[0] = 1.0f;
  }
  const float epsilon = static_cast<float>(TableGenerator(seed).uniform()) * 0.05f;
  u[0] += epsilon;
  for (std::size_t k = 1; k < dim; ++k) u[k] += epsilon / static_cast<float>(k);
  const double norm = squared_norm(u);
  if (norm != 0.0) {
    const double scale = 1.0 / std::sqrt(norm);
    for (float& x : u) x = static_cast<float>(static_cast<double>(x) * scale);
  }
  return u;
}

// M (dim × dim, row-major) and r of the ridge normal equations, in 64 bits on the CPU: entry
// (j, k) summed over rows in row order. One task per block of M's rows, each reading the table
// once; a stopped call leaves the sums unfinished and fails.
Result<void, NeuralError> normal_equations_cpu(const std::vector<EmbeddingTrainingRow>& rows, std::size_t dim,
                                               double intercept, std::vector<double>& m, std::vector<double>& r) {
  constexpr std::size_t kBlock = 8;
  std::fill(m.begin(), m.end(), 0.0);
  std::fill(r.begin(), r.end(), 0.0);
  parallel_for((dim + kBlock - 1) / kBlock, [&](std::size_t block) {
    const std::size_t first = block * kBlock;
    const std::size_t last = std::min(dim, first + kBlock);
    // A row crosses the whole dimension: looked for by time.
    PacedLook look;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!look()) return;
      const EmbeddingTrainingRow& row = rows[i];
      const float* v = row.current_values.data();
      const double residual = row.support_count * (row.mean_target - intercept);
      for (std::size_t j = first; j < last; ++j) {
        double* row_m = m.data() + j * dim;
        const double cj = row.support_count * static_cast<double>(v[j]);
        for (std::size_t k = j; k < dim; ++k) row_m[k] += static_cast<double>(v[k]) * cj;
        r[j] += residual * static_cast<double>(v[j]);
      }
    }
  });
  VQ_TRY_VOID(check_interrupt());
  for (std::size_t j = 0; j < dim; ++j) {
    for (std::size_t k = 0; k < j; ++k) m[j * dim + k] = m[k * dim + j];
  }
  return {};
}

// The same sums by the dense layer in 32 bits: the columns of the rows scaled by √count against
// the rows followed by their scaled residual.
Result<void, NeuralError> normal_equations_dense(const BackendSelection& backend,
                                                 const std::vector<EmbeddingTrainingRow>& rows, std::size_t dim,
                                                 double intercept, std::vector<double>& m, std::vector<double>& r) {
  const std::size_t n = rows.size();
  FloatRows columns(dim, std::vector<float>(n));
  std::vector<float> weights(n * (dim + 1));
  for (std::size_t i = 0; i < n; ++i) {
    const float root = static_cast<float>(std::sqrt(rows[i].support_count));
    for (std::size_t k = 0; k < dim; ++k) {
      const float scaled = rows[i].current_values[k] * root;
      columns[k][i] = scaled;
      weights[i * (dim + 1) + k] = scaled;
    }
    weights[i * (dim + 1) + dim] =
        static_cast<float>((rows[i].mean_target - intercept) * std::sqrt(rows[i].support_count));
  }
  // Inputs or sums past the 32-bit range have no 32-bit system: those are formed in 64 bits.
  const auto finite = [](const auto& values) { return std::ranges::all_of(values, [](float x) { return std::isfinite(x); }); };
  if (!finite(weights)) return normal_equations_cpu(rows, dim, intercept, m, r);
  const std::vector<float> biases(dim + 1, 0.0f);
  auto out = dense_layer(backend, columns, weights, biases);
  if (!out) return std::unexpected(invalid("{}", out.error().message()));
  if (!std::ranges::all_of(*out, finite)) return normal_equations_cpu(rows, dim, intercept, m, r);
  for (std::size_t j = 0; j < dim; ++j) {
    for (std::size_t k = 0; k < dim; ++k) m[j * dim + k] = static_cast<double>((*out)[j][k]);
    r[j] = static_cast<double>((*out)[j][dim]);
  }
  return {};
}

}  // namespace

TableGenerator::TableGenerator(std::uint64_t seed) : state_(mix(seed + kGamma)) {}

std::uint64_t TableGenerator::next() {
  state_ += kGamma;
  return mix(state_);
}

double TableGenerator::uniform() {
  const double value = static_cast<double>(next()) * 0x1p-64;
  if (value > 0.0) return value;
  return static_cast<double>(next()) * 0x1p-64;
}

void update_embedding_row(EmbeddingTrainingRow& row, std::span<const float> direction, double intercept, double lambda,
                          std::vector<double>& r) {
  // The ridge solution (λI + c u uᵀ)⁻¹ (λp + s u) in the form p + u (s − c u·p) / (c g + λ): written as
  // r/λ minus its projection it cancels two terms of size s/λ, which overflow for a tiny λ.
  const std::size_t dim = direction.size();
  const double residual = (row.mean_target - intercept) * row.support_count;
  const double g = squared_norm(direction);
  double along = 0.0;
  for (std::size_t k = 0; k < dim; ++k) along += static_cast<double>(direction[k]) * static_cast<double>(row.prior_values[k]);
  const double step = (residual - row.support_count * along) / (row.support_count * g + lambda);
  // A row past the 32-bit range (targets near it over a short direction) is held at the range's end,
  // not an infinity: the exported values are clamped to [−1, 1] anyway, and an infinity would turn
  // the next sums into not-a-number.
  constexpr double kFloatMax = std::numeric_limits<float>::max();
  for (std::size_t k = 0; k < dim; ++k) {
    r[k] = static_cast<double>(row.prior_values[k]) + static_cast<double>(direction[k]) * step;
    row.current_values[k] = static_cast<float>(std::clamp(r[k], -kFloatMax, kFloatMax));
  }
}

Result<EmbeddingTable, NeuralError> embedding_table_train(std::uint64_t dim, std::span<const std::uint64_t> ids,
                                                          std::span<const float> targets,
                                                          double support_prior_strength, ArtifactFallbackKind fallback,
                                                          std::optional<std::uint64_t> random_state,
                                                          std::string_view backend_name) {
  auto resolved = select_backend_for_operation(backend_name, AcceleratorOperation::Dense);
  if (!resolved) return std::unexpected(invalid("{}", resolved.error().message()));
  const BackendSelection backend = *std::move(resolved);
  if (dim == 0) return std::unexpected(invalid("embedding dimension must be positive"));
  const double lambda = support_prior_strength;
  if (!(lambda > 0.0) || !std::isfinite(lambda)) return std::unexpected(invalid("prior_strength must be positive and finite"));
  if (ids.size() != targets.size()) return std::unexpected(invalid("ids and target must have the same length"));
  if (!std::all_of(targets.begin(), targets.end(), [](float t) { return std::isfinite(t); })) {
    return std::unexpected(invalid("target values must be finite"));
  }
  const auto squares = checked_count(dim, dim);
  if (!embedding_dim_fits(dim) || !squares || !values_fit_in_memory(*squares, 2 * sizeof(double))) {
    return std::unexpected(invalid("dim {} is too large: its embedding system cannot be held", dim));
  }
  const std::uint64_t seed = random_state.value_or(kEmbeddingTableDefaultSeed);
  std::vector<EmbeddingTrainingRow> rows = VQ_TRY(group_rows(ids, targets));
  VQ_TRY_VOID(check_interrupt());
  const auto cells = checked_count(rows.size(), dim);
  if (!cells || !values_fit_in_memory(*cells, 2 * sizeof(float))) {
    return std::unexpected(invalid("dim {} over {} ids is too large: their embeddings cannot be held", dim, rows.size()));
  }
  parallel_for_chunks(rows.size(), kRowChunk, [&](std::size_t begin, std::size_t end) {
    if (!check_interrupt()) return;
    for (std::size_t i = begin; i < end; ++i) {
      EmbeddingTrainingRow& row = rows[i];
      TableGenerator generator(row.id ^ seed);
      row.prior_values.resize(dim);
      for (float& value : row.prior_values) value = (static_cast<float>(generator.uniform()) - 0.5f) * 0.2f;
      row.current_values = row.prior_values;
    }
  });
  VQ_TRY_VOID(check_interrupt());
  if (!rows.empty()) {
    std::vector<float> u = VQ_TRY(initial_direction(rows, dim, seed));
    const double n = static_cast<double>(ids.size());
    double intercept = 0.0;
    PacedLook look;
    for (const EmbeddingTrainingRow& row : rows) {
      VQ_TRY_VOID(look());
      intercept += row.mean_target * row.support_count;
    }
    intercept /= n;
    std::uint64_t work = 0;
    if (__builtin_mul_overflow(rows.size(), *squares, &work)) work = std::numeric_limits<std::uint64_t>::max();
    const bool accelerated = backend.selected != "cpu" && work >= kAcceleratedWork;
    const linalg::GaussJordanPolicy policy{.pivot = linalg::PivotChoice::FirstLargest,
                                           .threshold = 1e-12,
                                           .threshold_inclusive = true,
                                           .small_pivot = linalg::SmallPivot::Fail,
                                           .row_skip = linalg::RowSkip::SmallFactor};
    std::vector<double> m(*squares), r(dim);
    for (int epoch = 0; epoch < kEmbeddingTableEpochs; ++epoch) {
      VQ_TRY_VOID(check_interrupt());
      parallel_for_chunks(rows.size(), kRowChunk, [&](std::size_t begin, std::size_t end) {
        if (!check_interrupt()) return;
        std::vector<double> scratch(dim);
        for (std::size_t i = begin; i < end; ++i) update_embedding_row(rows[i], u, intercept, lambda, scratch);
      });
      VQ_TRY_VOID(check_interrupt());
      double sum = 0.0;
      for (const EmbeddingTrainingRow& row : rows) {
        VQ_TRY_VOID(look());
        sum += (row.mean_target - dot_wide(u, row.current_values)) * row.support_count;
      }
      intercept = sum / n;
      if (accelerated) {
        VQ_TRY_VOID(normal_equations_dense(backend, rows, dim, intercept, m, r));
      } else {
        VQ_TRY_VOID(normal_equations_cpu(rows, dim, intercept, m, r));
      }
      for (std::size_t j = 0; j < dim; ++j) m[j * dim + j] += kRidge;
      // A singular (or non-finite) system keeps u for the next epoch, and so does a direction past the
      // 32-bit range: an infinite one would make every row's step not-a-number.
      const auto fits_32_bits = [](double x) { return std::isfinite(static_cast<float>(x)); };
      if (linalg::gauss_jordan_solve(m, dim, r, 1, policy) && std::ranges::all_of(r, fits_32_bits)) {
        for (std::size_t k = 0; k < dim; ++k) u[k] = static_cast<float>(r[k]);
      }
    }
  }
  std::vector<EmbeddingRow> exported = parallel_map(rows.size(), [&](std::size_t i) {
    EmbeddingRow row{rows[i].id, std::move(rows[i].current_values)};
    for (float& v : row.values) v = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
    return row;
  });
  return embedding_table_from_artifact(VQ_TRY(embedding_table_to_artifact(dim, std::move(exported), fallback)));
}

}  // namespace velquarion
