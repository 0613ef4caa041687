// Dense, affine, pair and distance operations. The CPU dense layer is the hot path: rows in
// parallel blocks of four, outputs in tiles of accumulators held in registers, the inputs of each
// output summed strictly in index order so every backend and thread count gives the same bits.
#include "accelerator/dense_operations.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "accelerator/metal_kernels.h"
#include "accelerator/operations.h"
#include "common/cpu.h"
#include "common/interrupt.h"
#include "common/memory.h"
#include "common/pool.h"
#include "accelerator/size_math.h"
#include "accelerator/webgpu_kernels.h"
#include "common/text.h"

namespace velquarion {
namespace {

template <class T>
bool all_finite(std::span<const T> values) {
  for (T v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// The refusal of a backend without the kernel: CUDA's fixed text, ROCm's own, or the generic one.
AcceleratorError no_kernel(std::string_view selected, std::string_view rocm_text, std::string_view kernel) {
  if (selected == "cuda") return accelerator_invalid("{}", kCudaUnavailableMessage);
  if (selected == "rocm") return accelerator_invalid("{}", rocm_text);
  return accelerator_invalid("backend {} is selectable but does not have a verified {} kernel yet",
                             debug_quote(selected), kernel);
}

// Rows per pool task: enough work per task to amortise scheduling.
constexpr std::size_t kDenseRowsPerTask = 32;
constexpr std::size_t kRowBlock = 4;

// Eight floats, added and multiplied lane by lane: every lane performs exactly the scalar
// reference's operations (no fused multiply-add), so vector width changes speed, never bits.
typedef float Lanes __attribute__((vector_size(32)));
constexpr std::size_t kLanes = 8;

// The accumulators of one tile: Rows feature rows × Vectors × 8 outputs from column j0, each
// starting at its bias and adding the products for k = 0, 1, … in order.
#define VQ_DENSE_TILE_BODY                                                                      \
  Lanes acc[Rows][Vectors];                                                                     \
  for (std::size_t r = 0; r < Rows; ++r)                                                        \
    for (std::size_t v = 0; v < Vectors; ++v) __builtin_memcpy(&acc[r][v], biases + j0 + kLanes * v, sizeof(Lanes)); \
  for (std::size_t k = 0; k < in; ++k) {                                                        \
    const float* w = weights + k * out + j0;                                                    \
    Lanes wv[Vectors];                                                                          \
    for (std::size_t v = 0; v < Vectors; ++v) __builtin_memcpy(&wv[v], w + kLanes * v, sizeof(Lanes)); \
    for (std::size_t r = 0; r < Rows; ++r) {                                                    \
      const Lanes a = Lanes{} + rows[r][k];                                                     \
      for (std::size_t v = 0; v < Vectors; ++v) acc[r][v] += a * wv[v];                         \
    }                                                                                           \
  }                                                                                             \
  for (std::size_t r = 0; r < Rows; ++r)                                                        \
    for (std::size_t v = 0; v < Vectors; ++v) __builtin_memcpy(result[r] + j0 + kLanes * v, &acc[r][v], sizeof(Lanes));

// The columns beyond the last whole group of eight, one at a time in the same order.
template <std::size_t Rows>
void dense_remainder(const float* const* rows, std::size_t in, std::size_t out, const float* weights,
                     const float* biases, std::size_t j0, float* const* result) {
  for (std::size_t j = j0; j < out; ++j) {
    for (std::size_t r = 0; r < Rows; ++r) {
      float sum = biases[j];
      for (std::size_t k = 0; k < in; ++k) sum += rows[r][k] * weights[k * out + j];
      result[r][j] = sum;
    }
  }
}

template <std::size_t Rows, std::size_t Vectors>
void dense_tile(const float* const* rows, std::size_t in, std::size_t out, const float* weights, const float* biases,
                std::size_t j0, float* const* result) {
  VQ_DENSE_TILE_BODY
}

// Baseline registers (16 of 128 bits): one group of eight columns per tile.
template <std::size_t Rows>
void dense_rows_baseline(const float* const* rows, std::size_t in, std::size_t out, const float* weights,
                         const float* biases, float* const* result) {
  std::size_t j0 = 0;
  for (; j0 + kLanes <= out; j0 += kLanes) dense_tile<Rows, 1>(rows, in, out, weights, biases, j0, result);
  dense_remainder<Rows>(rows, in, out, weights, biases, j0, result);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VQ_HAVE_AVX2_DENSE 1
template <std::size_t Rows, std::size_t Vectors>
__attribute__((target("avx2"))) void dense_tile_avx2(const float* const* rows, std::size_t in, std::size_t out,
                                                     const float* weights, const float* biases, std::size_t j0,
                                                     float* const* result) {
  VQ_DENSE_TILE_BODY
}

// 256-bit registers: two groups of eight columns per tile.
template <std::size_t Rows>
__attribute__((target("avx2"))) void dense_rows_avx2(const float* const* rows, std::size_t in, std::size_t out,
                                                     const float* weights, const float* biases,
                                                     float* const* result) {
  std::size_t j0 = 0;
  for (; j0 + 2 * kLanes <= out; j0 += 2 * kLanes) dense_tile_avx2<Rows, 2>(rows, in, out, weights, biases, j0, result);
  for (; j0 + kLanes <= out; j0 += kLanes) dense_tile_avx2<Rows, 1>(rows, in, out, weights, biases, j0, result);
  dense_remainder<Rows>(rows, in, out, weights, biases, j0, result);
}

#endif
#undef VQ_DENSE_TILE_BODY

template <std::size_t Rows>
void dense_rows(const float* const* rows, std::size_t in, std::size_t out, const float* weights, const float* biases,
                float* const* result) {
#ifdef VQ_HAVE_AVX2_DENSE
  if (processor_has_avx2()) return dense_rows_avx2<Rows>(rows, in, out, weights, biases, result);
#endif
  dense_rows_baseline<Rows>(rows, in, out, weights, biases, result);
}

// Rows [begin, end) in blocks of four; `row(r)` and `output(r)` give the row's input and output.
template <class Row, class Output>
void cpu_dense_block_rows(std::size_t begin, std::size_t end, std::size_t in, std::span<const float> weights,
                          std::span<const float> biases, Row&& row, Output&& output) {
  const std::size_t out = biases.size();
  for (std::size_t r0 = begin; r0 < end; r0 += kRowBlock) {
    // Rows of wide layers are a tenth of a second a block: a stopped call skips the rest, and its
    // caller, looking once the blocks are done, fails.
    if (!check_interrupt()) return;
    const std::size_t count = std::min(kRowBlock, end - r0);
    const float* rows[kRowBlock];
    float* outputs[kRowBlock];
    for (std::size_t r = 0; r < count; ++r) {
      rows[r] = row(r0 + r);
      outputs[r] = output(r0 + r);
    }
    switch (count) {
      case 4: dense_rows<4>(rows, in, out, weights.data(), biases.data(), outputs); break;
      case 3: dense_rows<3>(rows, in, out, weights.data(), biases.data(), outputs); break;
      case 2: dense_rows<2>(rows, in, out, weights.data(), biases.data(), outputs); break;
      default: dense_rows<1>(rows, in, out, weights.data(), biases.data(), outputs); break;
    }
  }
}

void cpu_dense_rows(std::span<const std::vector<float>> features, std::size_t begin, std::size_t end,
                    std::span<const float> weights, std::span<const float> biases, FloatRows& result) {
  for (std::size_t r = begin; r < end; ++r) result[r].resize(biases.size());
  cpu_dense_block_rows(
      begin, end, features.front().size(), weights, biases, [&](std::size_t r) { return features[r].data(); },
      [&](std::size_t r) { return result[r].data(); });
}

// A block of rows is a unit of work: once the call is stopped, the blocks not yet begun are skipped
// and the layer fails.
AccelResult<FloatRows> cpu_dense_layer(std::span<const std::vector<float>> features, std::span<const float> weights,
                                       std::span<const float> biases) {
  FloatRows result(features.size());
  parallel_for_chunks(features.size(), kDenseRowsPerTask, [&](std::size_t begin, std::size_t end) {
    if (check_interrupt()) cpu_dense_rows(features, begin, end, weights, biases, result);
  });
  VQ_TRY_VOID(check_interrupt());
  return result;
}

// Σ x², 32-bit, from -0.0 in index order.
float sum_of_squares(std::span<const float> row) {
  float sum = -0.0f;
  for (float x : row) sum += x * x;
  return sum;
}

// The dense layer's checks in their order, over `rows` rows of width `in` that `rows_valid` tests.
template <class RowsValid>
AccelResult<void> check_dense_inputs(std::size_t rows, std::size_t in, std::span<const float> weights,
                                     std::span<const float> biases, RowsValid&& rows_valid) {
  if (rows == 0) return std::unexpected(accelerator_invalid("dense layer features cannot be empty"));
  if (biases.empty() || in == 0) {
    return std::unexpected(accelerator_invalid("dense layer features and biases must be non-empty"));
  }
  const std::size_t out = biases.size();
  const auto expected_weights = checked_mul(in, out);
  if (!expected_weights || *expected_weights != weights.size()) {
    return std::unexpected(accelerator_invalid("dense layer weights length must equal input width times output width"));
  }
  if (!rows_valid() || !all_finite(weights) || !all_finite(biases)) {
    return std::unexpected(accelerator_invalid("dense layer inputs must be finite and rectangular"));
  }
  // The result is allocated whole: rows × outputs past memory are refused before it is made.
  const auto values = checked_count(rows, out);
  if (!values || !ByteEstimate().add(*values, sizeof(float)).add(rows, sizeof(std::vector<float>) + kHeapBlockBytes).fits()) {
    return std::unexpected(accelerator_invalid("dense layer result of {} rows times {} outputs is too large", rows, out));
  }
  return {};
}

}  // namespace

AccelResult<FloatRows> dense_layer(const BackendSelection& selection, std::span<const std::vector<float>> features,
                                   std::span<const float> weights, std::span<const float> biases) {
  const std::size_t in = features.empty() ? 0 : features.front().size();
  VQ_TRY_VOID(check_dense_inputs(features.size(), in, weights, biases, [&] {
    bool valid = true;
    for (const auto& row : features) valid = valid && row.size() == in && all_finite(std::span<const float>(row));
    return valid;
  }));
  const std::string& selected = selection.selected;
  if (selected == "cpu") return cpu_dense_layer(features, weights, biases);
  if (selected == "metal") return metal_dense_layer(features, weights, biases);
  if (selected == "webgpu") return webgpu_dense_layer(features, weights, biases);
  return std::unexpected(no_kernel(selected, "ROCm dense layer scoring is not available in this build", "dense layer"));
}

AccelResult<std::vector<float>> dense_layer_flat(const BackendSelection& selection, std::span<const float> features,
                                                 std::size_t width, std::span<const float> weights,
                                                 std::span<const float> biases) {
  const std::size_t rows = width == 0 ? (features.empty() ? 0 : 1) : features.size() / width;
  VQ_TRY_VOID(check_dense_inputs(rows, width, weights, biases,
                                 [&] { return features.size() % width == 0 && all_finite(features); }));
  const std::size_t out = biases.size();
  if (selection.selected != "cpu") {
    FloatRows split(rows);
    for (std::size_t r = 0; r < rows; ++r) {
      split[r].assign(features.begin() + r * width, features.begin() + (r + 1) * width);
    }
    const FloatRows result = VQ_TRY(dense_layer(selection, split, weights, biases));
    std::vector<float> flat(rows * out);
    for (std::size_t r = 0; r < rows; ++r) std::copy(result[r].begin(), result[r].end(), flat.begin() + r * out);
    return flat;
  }
  std::vector<float> result(rows * out);
  parallel_for_chunks(rows, kDenseRowsPerTask, [&](std::size_t begin, std::size_t end) {
    if (!check_interrupt()) return;
    cpu_dense_block_rows(
        begin, end, width, weights, biases, [&](std::size_t r) { return features.data() + r * width; },
        [&](std::size_t r) { return result.data() + r * out; });
  });
  VQ_TRY_VOID(check_interrupt());
  return result;
}

AccelResult<std::vector<double>> affine_scores(const BackendSelection& selection,
                                               std::span<const std::vector<double>> features,
                                               std::span<const double> means, std::span<const double> weights,
                                               std::span<const double> intercepts) {
  if (features.empty()) return std::unexpected(accelerator_invalid("affine score features cannot be empty"));
  if (means.size() != weights.size() || means.empty()) {
    return std::unexpected(accelerator_invalid("affine score means and weights must have the same nonzero width"));
  }
  const std::size_t width = means.size();
  if (intercepts.size() != features.size()) {
    return std::unexpected(accelerator_invalid("affine score intercepts length must match row count"));
  }
  if (!all_finite(means) || !all_finite(weights) || !all_finite(intercepts)) {
    return std::unexpected(accelerator_invalid("affine score parameters must be finite"));
  }
  // Millions of rows, or rows millions wide: the check looks for a stop by time, the scores per row.
  PacedLook look;
  for (const auto& row : features) {
    VQ_TRY_VOID(look());
    if (row.size() != width || !all_finite(std::span<const double>(row))) {
      return std::unexpected(accelerator_invalid("affine score feature rows must be finite and match parameter width"));
    }
  }
  const std::string& selected = selection.selected;
  if (selected == "metal" || selected == "webgpu") {
    auto scores = VQ_TRY(selected == "metal" ? metal_affine_scores(features, means, weights, intercepts)
                                             : webgpu_affine_scores(features, means, weights, intercepts));
    // A row whose 32-bit partial sums pass the range scores an infinity (or inf − inf, NaN) where its
    // score may be in range: such a row is summed again in 64 bits over the same 32-bit values and
    // rounded to 32 bits, so only a score past the range is an infinity.
    const auto f = [](double x) { return static_cast<double>(static_cast<float>(x)); };
    for (std::size_t r = 0; r < scores.size(); ++r) {
      if (std::isfinite(scores[r])) continue;
      double sum = -0.0;
      for (std::size_t k = 0; k < width; ++k) sum += (f(features[r][k]) - f(means[k])) * f(weights[k]);
      scores[r] = f(sum + f(intercepts[r]));
    }
    return scores;
  }
  if (selected != "cpu") {
    return std::unexpected(no_kernel(selected, "ROCm affine scoring is not available in this build", "affine scoring"));
  }
  std::vector<double> scores(features.size());
  parallel_for_chunks(features.size(), 1024, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      if (!check_interrupt()) return;
      double sum = -0.0;
      for (std::size_t k = 0; k < width; ++k) sum += (features[r][k] - means[k]) * weights[k];
      scores[r] = sum + intercepts[r];
    }
  });
  VQ_TRY_VOID(check_interrupt());
  return scores;
}

AccelResult<std::vector<double>> pair_sigmoid_scores(const BackendSelection& selection,
                                                     std::span<const std::vector<float>> embeddings,
                                                     std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs) {
  if (embeddings.empty()) return std::unexpected(accelerator_invalid("pair scoring embeddings cannot be empty"));
  if (!pairs.empty()) {
    if (embeddings.front().empty()) {
      return std::unexpected(accelerator_invalid("pair scoring embeddings must have nonzero width"));
    }
    const std::size_t dim = embeddings.front().size();
    for (const auto& row : embeddings) {
      if (row.size() != dim || !all_finite(std::span<const float>(row))) {
        return std::unexpected(accelerator_invalid("pair scoring embeddings must be finite and rectangular"));
      }
    }
    for (auto [source, target] : pairs) {
      if (source >= embeddings.size() || target >= embeddings.size()) {
        return std::unexpected(accelerator_invalid("pair scoring node ids must be within the embedding table"));
      }
    }
  }
  const auto wide_score = [&](std::size_t i) {
    const auto& source = embeddings[pairs[i].first];
    const auto& target = embeddings[pairs[i].second];
    const std::size_t dim = std::min(source.size(), target.size());
    double dot = -0.0;
    for (std::size_t k = 0; k < dim; ++k) dot += static_cast<double>(target[k]) * static_cast<double>(source[k]);
    return 1.0 / (std::exp(-dot) + 1.0);
  };
  const std::string& selected = selection.selected;
  if (selected == "metal" || selected == "webgpu") {
    auto scores = VQ_TRY(selected == "metal" ? metal_pair_sigmoid_scores(embeddings, pairs)
                                             : webgpu_pair_sigmoid_scores(embeddings, pairs));
    // A pair whose products or partial sums may pass the 32-bit range would score an infinity (or
    // inf − inf, NaN) where its dot product is finite: such a pair is scored in 64 bits.
    // The look reads every pair as the device did: it runs over the pool and looks for a stop.
    constexpr double kFloatMax = std::numeric_limits<float>::max();
    VQ_TRY_VOID(parallel_for_until_stopped(scores.size(), [&](std::size_t i) {
      const auto& source = embeddings[pairs[i].first];
      const auto& target = embeddings[pairs[i].second];
      double reach = 0.0;
      for (std::size_t k = 0; k < std::min(source.size(), target.size()); ++k) {
        reach += std::abs(static_cast<double>(source[k]) * static_cast<double>(target[k]));
      }
      if (!(reach <= kFloatMax)) scores[i] = wide_score(i);
    }));
    return scores;
  }
  if (selected != "cpu") {
    return std::unexpected(no_kernel(selected, "ROCm pair scoring is not available in this build", "pair scoring"));
  }
  std::vector<double> scores(pairs.size());
  // A pair is as long as the embeddings are wide: the pairs look for a stop in strides.
  VQ_TRY_VOID(parallel_for_until_stopped(pairs.size(), [&](std::size_t i) { scores[i] = wide_score(i); }));
  return scores;
}

AccelResult<FloatRows> pairwise_squared_distances(const BackendSelection& selection,
                                                  std::span<const std::vector<float>> left,
                                                  std::span<const std::vector<float>> right) {
  const std::size_t m = left.size(), n = right.size();
  // An empty side leaves nothing to compute: the other side is not read.
  if (m == 0 || n == 0) return FloatRows(m, std::vector<float>(n, 0.0f));
  const std::size_t width = left.front().size();
  bool valid = width != 0;
  for (const auto& row : left) valid = valid && row.size() == width;
  for (const auto& row : right) valid = valid && row.size() == width;
  for (const auto& row : left) valid = valid && all_finite(std::span<const float>(row));
  for (const auto& row : right) valid = valid && all_finite(std::span<const float>(row));
  if (!valid) {
    return std::unexpected(accelerator_invalid("{}", kPairwiseDistanceMessage));
  }
  if (!checked_count(width, n) || !checked_count(m, n)) {
    return std::unexpected(accelerator_invalid("pairwise-distance result of {} rows times {} columns is too large", m, n));
  }
  std::vector<float> weights(width * n);
  std::vector<float> biases(n);
  parallel_for_chunks(n, 256, [&](std::size_t begin, std::size_t end) {
    for (std::size_t j = begin; j < end; ++j) {
      for (std::size_t k = 0; k < width; ++k) weights[k * n + j] = -2.0f * right[j][k];
      biases[j] = sum_of_squares(right[j]);
    }
  });
  FloatRows distances = VQ_TRY(dense_layer(selection, left, weights, biases));
  parallel_for_chunks(std::min(distances.size(), m), 256, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const float s = sum_of_squares(left[i]);
      for (std::size_t j = 0; j < distances[i].size(); ++j) {
        float& v = distances[i][j];
        const float d = v + s;
        if (!std::isfinite(d)) {
          // The left row's squared norm or the cross term passed the 32-bit range (from about
          // 1.8e19), which says nothing of the distance: points that far out may be close. The
          // square is taken from the two rows in 64 bits; where it passes the range too, the
          // 32-bit inf or NaN stays, so that far-apart points never read as coincident.
          double square = 0.0;
          for (std::size_t k = 0; k < width; ++k) {
            const double difference = static_cast<double>(left[i][k]) - static_cast<double>(right[j][k]);
            square += difference * difference;
          }
          const float rounded = static_cast<float>(square);
          v = std::isfinite(rounded) ? rounded : std::fabs(d);
          continue;
        }
        // Negatives and zeros of either sign become +0.
        v = d > 0.0f ? d : 0.0f;
      }
    }
  });
  return distances;
}

}  // namespace velquarion
