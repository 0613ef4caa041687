// The temporal entity fit and forecast. The normal equations are always solved on the CPU in 64
// bits; on an accelerator their products and the forecast step's dot products go through dense
// layers in 32 bits.
#include "neural/deep/temporal_entity.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "accelerator/dense_operations.h"
#include "accelerator/operations.h"
#include "common/finite_mean.h"
#include "common/interrupt.h"
#include "common/linear_algebra.h"
#include "common/memory.h"

namespace velquarion::deep {
namespace {

constexpr std::uint64_t kQuerySeed = 0x17c9aa7f9e3779b9ULL;
constexpr std::uint64_t kKeySeed = 0x6a09e667f3bcc909ULL;
constexpr double kRidge = 1e-4;
// The weight block of one accelerated forecast call holds at most this many values: the full
// block-diagonal matrix is E·t·E, mostly zeros, and would not fit for large panels.
constexpr std::size_t kForecastBlockValues = std::size_t{1} << 22;

constexpr linalg::GaussJordanPolicy kRidgePolicy{
    .pivot = linalg::PivotChoice::FirstLargest,
    .threshold = 1e-12,
    .threshold_inclusive = false,
    .small_pivot = linalg::SmallPivot::SkipColumn,
    .row_skip = linalg::RowSkip::SmallFactor,
};

DeepResult<BackendSelection> resolve_dense(std::optional<std::string_view> backend) {
  auto selection = select_backend_for_operation(backend, AcceleratorOperation::Dense);
  if (!selection) return std::unexpected(from_accelerator(selection.error()));
  return *std::move(selection);
}

std::vector<double> solve_ridge(std::vector<double> xtx, std::size_t f, std::vector<double> rhs) {
  for (std::size_t i = 0; i < f; ++i) xtx[i * f + i] += kRidge;
  // The pivot threshold is absolute: on a panel of large values rounding noise in the eliminated
  // rows would pass it as signal. Dividing the system by its largest diagonal (same solution) makes
  // the threshold relative to the panel's scale.
  double largest = 0.0;
  for (std::size_t i = 0; i < f; ++i) largest = std::max(largest, xtx[i * f + i]);
  if (largest > 1.0 && std::isfinite(largest)) {
    for (double& v : xtx) v /= largest;
    for (double& v : rhs) v /= largest;
  }
  // Skipping small pivots never fails.
  (void)linalg::gauss_jordan_solve(xtx, f, rhs, 1, kRidgePolicy);
  return rhs;
}

double dot_shorter(std::span<const double> a, std::span<const double> b) {
  double sum = 0.0;
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

DeepResult<std::vector<float>> dense_call(const BackendSelection& selection, std::span<const float> features,
                                          std::size_t width, std::span<const float> weights, std::size_t out) {
  const std::vector<float> biases(out, 0.0f);
  auto layer = dense_layer_flat(selection, features, width, weights, biases);
  if (!layer) return std::unexpected(from_accelerator(layer.error()));
  return *std::move(layer);
}

// The attention read-outs are not learned: every fit draws them from fixed seeds, so a read
// artifact must hold these very rows.
Rows attention_queries_of(std::size_t heads, std::size_t l) {
  return random_uniform_rows(heads, l, kQuerySeed, 1.0 / std::sqrt(static_cast<double>(l)));
}
Rows attention_keys_of(std::size_t heads, std::size_t l) {
  return random_uniform_rows(heads, l, kKeySeed, 1.0 / std::sqrt(static_cast<double>(std::max<std::size_t>(l, 1))));
}

// A read artifact is outside input: every table as long as the counts beside it make it, as the
// fit leaves it, before the forecast reads any.
DeepResult<void> check_temporal_artifact(const DeepTemporalEntityArtifact& a) {
  if (a.last_window.size() != a.lookback) {
    return std::unexpected(deep_invalid("temporal entity artifact last window does not match lookback"));
  }
  const std::size_t entities = a.entity_count;
  if (entities == 0) return std::unexpected(deep_invalid("temporal entity artifact has no entities (entity_count 0)"));
  if (a.lookback == 0) return std::unexpected(deep_invalid("temporal entity artifact has no window rows"));
  if (a.decoder_weights.empty()) return std::unexpected(deep_invalid("temporal entity artifact has no decoder blocks"));
  if (a.attention_keys.size() < a.attention_queries.size()) {
    return std::unexpected(deep_invalid("temporal entity artifact has fewer attention_keys than attention_queries"));
  }
  const std::size_t heads = std::clamp<std::uint64_t>(a.lookback, 2, 6);
  if (a.attention_heads != heads || a.attention_queries.size() != heads || a.attention_keys.size() != heads) {
    return std::unexpected(deep_invalid(
        "temporal entity artifact needs attention_heads {} (from lookback {}) attention_queries and attention_keys",
        heads, a.lookback));
  }
  const auto lookback_long = [&](const auto& row) { return row.size() == a.lookback; };
  if (!std::ranges::all_of(a.attention_queries, lookback_long) || !std::ranges::all_of(a.attention_keys, lookback_long)) {
    return std::unexpected(
        deep_invalid("temporal entity artifact attention_queries and attention_keys rows need {} values", a.lookback));
  }
  if (a.decoder_weights.size() != a.horizon || a.intercepts.size() != a.horizon) {
    return std::unexpected(deep_invalid("temporal entity artifact needs one decoder_weights block and intercepts row per "
                                        "horizon step ({})", a.horizon));
  }
  const std::size_t width = 2 * heads + 3;
  for (const auto& block : a.decoder_weights) {
    if (block.size() != entities) {
      return std::unexpected(deep_invalid("temporal entity artifact decoder_weights blocks need {} entity rows (entity_count)", entities));
    }
    for (std::size_t e = 0; e < entities; ++e) {
      if (block[e].size() != width) {
        return std::unexpected(deep_invalid("temporal entity artifact decoder_weights rows need {} weights", width));
      }
    }
  }
  const auto one_per_entity = [entities](const auto& row) { return row.size() == entities; };
  if (!std::ranges::all_of(a.intercepts, one_per_entity) || a.residual_scales.size() != entities) {
    return std::unexpected(
        deep_invalid("temporal entity artifact intercepts rows and residual_scales need {} values", entities));
  }
  if (!std::ranges::all_of(a.last_window, one_per_entity)) {
    return std::unexpected(deep_invalid("temporal entity artifact last_window rows need {} values", entities));
  }
  if (a.attention_queries != attention_queries_of(heads, a.lookback)) {
    return std::unexpected(deep_invalid("temporal entity artifact attention_queries are not the fit's fixed draws"));
  }
  if (a.attention_keys != attention_keys_of(heads, a.lookback)) {
    return std::unexpected(deep_invalid("temporal entity artifact attention_keys are not the fit's fixed draws"));
  }
  return {};
}

}  // namespace

double attention_readout(std::span<const double> series, std::span<const double> query, std::span<const double> key) {
  const std::size_t n = std::min({series.size(), query.size(), key.size()});
  if (n == 0) return 0.0;
  double largest = -std::numeric_limits<double>::infinity();
  for (std::size_t t = 0; t < n; ++t) {
    const double score = std::tanh(series[t] * query[t] + key[t]);
    if (score > largest) largest = score;
  }
  double total = 0.0;
  for (std::size_t t = 0; t < n; ++t) total += std::exp(std::tanh(series[t] * query[t] + key[t]) - largest);
  total = std::max(total, 1e-12);
  double result = 0.0;
  for (std::size_t t = 0; t < n; ++t) {
    result += (std::exp(std::tanh(series[t] * query[t] + key[t]) - largest) / total) * series[t];
  }
  return result;
}

std::vector<double> temporal_entity_attention_features(std::span<const std::vector<double>> window, std::size_t entity,
                                                       const Rows& queries, const Rows& keys) {
  const std::size_t length = window.size();
  std::vector<double> x(length), m(length);
  const std::size_t count = window.front().size();
  for (std::size_t t = 0; t < length; ++t) {
    x[t] = window[t][entity];
    // Entities of 1e308 have a finite mean although their sum overflows.
    const std::vector<double>& row = window[t];
    m[t] = mean_in_order(count, static_cast<double>(count), [&](std::size_t e) { return row[e]; });
  }
  std::vector<double> features{x[length - 1], m[length - 1], 1.0};
  features.reserve(3 + 2 * queries.size());
  for (std::size_t k = 0; k < queries.size(); ++k) {
    features.push_back(attention_readout(x, queries[k], keys[k]));
    features.push_back(attention_readout(m, queries[k], keys[k]));
  }
  return features;
}

DeepResult<DeepTemporalEntityArtifact> deep_temporal_entity_fit(const Rows& panel, std::uint64_t lookback,
                                                                std::uint64_t horizon,
                                                                std::optional<std::string_view> backend) {
  const BackendSelection selection = VQ_TRY(resolve_dense(backend));
  if (panel.empty() || panel.front().empty()) return std::unexpected(deep_invalid("panel matrix must be non-empty"));
  const std::size_t rows = panel.size(), entities = panel.front().size();
  for (const auto& row : panel) {
    if (row.size() != entities || !std::ranges::all_of(row, [](double v) { return std::isfinite(v); })) {
      return std::unexpected(deep_invalid("panel rows must be finite and have the same width"));
    }
  }
  if (lookback == 0 || horizon == 0) return std::unexpected(deep_invalid("lookback and horizon must be positive"));
  if (lookback >= rows) return std::unexpected(deep_invalid("panel history must exceed lookback"));
  // A checked sum: a huge horizon would wrap L + Hz below T.
  std::uint64_t needed = 0;
  if (__builtin_add_overflow(lookback, horizon, &needed) || needed >= rows) {
    return std::unexpected(deep_invalid("panel history must exceed lookback plus horizon"));
  }
  const std::size_t l = lookback, hz = horizon;
  const std::size_t heads = std::clamp<std::size_t>(l, 2, 6), f = 2 * heads + 3;
  const std::size_t windows = rows - l - hz + 1;
  // Every step holds a decoder row of f weights and an intercept per entity, and the artifact's text
  // writes them (then copied to the caller): the horizon times the entities is checked before they
  // are made, as the panel alone does not bound it.
  ByteEstimate bytes;
  bytes.add(static_cast<unsigned __int128>(hz) * entities,
            sizeof(std::vector<double>) + kHeapBlockBytes + (f + 1) * (sizeof(double) + 2 * kJsonNumberBytes));
  if (!bytes.fits()) {
    return std::unexpected(deep_invalid(
        "horizon {} for {} entities gives decoder weights of {} values that do not fit in memory", hz, entities,
        static_cast<unsigned __int128>(hz) * entities * f));
  }

  DeepTemporalEntityArtifact a;
  a.model_class = "TemporalEntityTransformer";
  a.model_version = std::string("1");  // not = "1": g++ 12 warns falsely (-Wrestrict) on assigning a one-character literal
  a.lookback = l;
  a.horizon = hz;
  a.entity_count = entities;
  a.attention_heads = heads;
  a.attention_queries = attention_queries_of(heads, l);
  a.attention_keys = attention_keys_of(heads, l);
  a.decoder_weights.assign(hz, Rows(entities, std::vector<double>(f, 0.0)));
  a.intercepts.assign(hz, std::vector<double>(entities, 0.0));
  a.residual_scales.assign(entities, 0.0);

  const bool cpu = selection.selected == "cpu";
  const std::span<const std::vector<double>> all(panel);
  std::vector<double> x(windows * f), xtx(f * f), xty(f);
  std::vector<float> columns, design, targets;
  std::vector<double> xty_all;
  // A window's features grow with the lookback and the entities: looked for by time.
  PacedLook look;
  for (std::size_t e = 0; e < entities; ++e) {
    for (std::size_t i = 0; i < windows; ++i) {
      VQ_TRY_VOID(look());
      const auto features = temporal_entity_attention_features(all.subspan(i, l), e, a.attention_queries, a.attention_keys);
      std::ranges::copy(features, x.begin() + static_cast<std::ptrdiff_t>(i * f));
    }
    const auto target = [&](std::size_t h, std::size_t i) { return panel[i + l + h][e]; };
    if (cpu) {
      // XᵀX is the same for every step of one entity: formed once.
      std::ranges::fill(xtx, 0.0);
      for (std::size_t i = 0; i < windows; ++i) {
        const double* xi = &x[i * f];
        for (std::size_t r = 0; r < f; ++r) {
          for (std::size_t c = 0; c < f; ++c) xtx[r * f + c] += xi[r] * xi[c];
        }
      }
    } else {
      columns.assign(f * windows, 0.0f);
      design.assign(windows * f, 0.0f);
      targets.assign(windows * hz, 0.0f);
      for (std::size_t i = 0; i < windows; ++i) {
        for (std::size_t c = 0; c < f; ++c) {
          columns[c * windows + i] = static_cast<float>(x[i * f + c]);
          design[i * f + c] = static_cast<float>(x[i * f + c]);
        }
        for (std::size_t h = 0; h < hz; ++h) targets[i * hz + h] = static_cast<float>(target(h, i));
      }
      const auto gram = VQ_TRY(dense_call(selection, columns, windows, design, f));
      const auto cross = VQ_TRY(dense_call(selection, columns, windows, targets, hz));
      std::ranges::transform(gram, xtx.begin(), [](float v) { return static_cast<double>(v); });
      xty_all.assign(cross.begin(), cross.end());
    }
    for (std::size_t h = 0; h < hz; ++h) {
      VQ_TRY_VOID(check_interrupt());
      double sum = 0.0;
      for (std::size_t i = 0; i < windows; ++i) sum += target(h, i);
      if (cpu) {
        std::ranges::fill(xty, 0.0);
        for (std::size_t i = 0; i < windows; ++i) {
          for (std::size_t c = 0; c < f; ++c) xty[c] += x[i * f + c] * target(h, i);
        }
      } else {
        for (std::size_t c = 0; c < f; ++c) xty[c] = xty_all[c * hz + h];
      }
      a.decoder_weights[h][e] = solve_ridge(xtx, f, xty);
      a.intercepts[h][e] = sum / static_cast<double>(windows);
    }
    double squared = 0.0;
    for (std::size_t i = 0; i < windows; ++i) {
      const double residual = target(0, i) - dot_shorter(a.decoder_weights[0][e], std::span(x).subspan(i * f, f));
      squared += residual * residual;
    }
    a.residual_scales[e] = std::sqrt(squared / static_cast<double>(windows));
  }
  a.last_window.assign(panel.end() - static_cast<std::ptrdiff_t>(l), panel.end());
  a.schema_hash = deep_schema_hash("temporal_entity", entities);
  a.backend = selection;
  // What would be written null, and then refused on reading, fails the fit instead.
  for (const auto& block : a.decoder_weights) VQ_TRY_VOID(check_fitted_finite("decoder_weights", block));
  VQ_TRY_VOID(check_fitted_finite("intercepts", a.intercepts));
  VQ_TRY_VOID(check_fitted_finite("residual_scales", a.residual_scales));
  return a;
}

DeepResult<Rows> deep_temporal_entity_predict(const DeepTemporalEntityArtifact& a, std::uint64_t horizon) {
  VQ_TRY_VOID(check_temporal_artifact(a));
  // The record is the fit's resolution for the dense products, as in the other deep artifacts: one
  // no fit writes would run small panels on the CPU and large ones on a device it never chose.
  static constexpr std::array kTemporalFitOperations{AcceleratorOperation::Dense};
  VQ_TRY_VOID(check_artifact_backend(a.backend, kTemporalFitOperations));
  VQ_TRY_VOID(check_deep_schema_hash(a.schema_hash, "temporal_entity", a.entity_count, "entity_count"));
  const std::uint64_t steps = horizon == 0 ? a.horizon : horizon;
  const std::size_t entities = a.entity_count;
  // A step: its row in the result and in the moving window, each value there and in the text.
  constexpr std::size_t kRowBytes = 2 * (sizeof(std::vector<double>) + 16);
  constexpr std::size_t kValueBytes = 2 * sizeof(double) + 32;
  if (steps > kMaxTemporalHorizon ||
      !values_fit_in_memory(
          static_cast<unsigned __int128>(steps) * (kRowBytes + static_cast<unsigned __int128>(entities) * kValueBytes), 1)) {
    return std::unexpected(deep_invalid("forecast horizon is too large"));
  }
  const std::size_t l = a.lookback, width = 2 * a.attention_queries.size() + 3;
  const unsigned __int128 work = static_cast<unsigned __int128>(entities) * width * entities;
  BackendSelection selection = a.backend;
  const bool direct = a.backend.selected == "cpu" || work < kMinAcceleratedWork;
  if (direct && a.backend.selected != "cpu") selection = VQ_TRY(resolve_dense("cpu"));
  // Entities per accelerated call: each call is one diagonal block of the block-diagonal product.
  const std::size_t block = std::clamp<std::size_t>(
      static_cast<std::size_t>(std::sqrt(static_cast<double>(kForecastBlockValues / width))), 1, entities);

  Rows window = a.last_window;
  window.reserve(l + static_cast<std::size_t>(std::min<std::uint64_t>(steps, 1 << 16)));
  Rows result;
  result.reserve(static_cast<std::size_t>(steps));
  Rows features(entities);
  std::vector<float> input, weights;
  for (std::uint64_t s = 1; s <= steps; ++s) {
    VQ_TRY_VOID(check_interrupt());
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(s - 1, a.decoder_weights.size() - 1));
    const Rows& decoder = a.decoder_weights[k];
    const std::span<const std::vector<double>> recent(window.end() - static_cast<std::ptrdiff_t>(l), window.end());
    for (std::size_t e = 0; e < entities; ++e) {
      features[e] = temporal_entity_attention_features(recent, e, a.attention_queries, a.attention_keys);
    }
    std::vector<double> p(entities);
    if (direct) {
      for (std::size_t e = 0; e < entities; ++e) p[e] = dot_shorter(decoder[e], features[e]);
    } else {
      for (std::size_t first = 0; first < entities; first += block) {
        const std::size_t count = std::min(block, entities - first);
        input.assign(count * width, 0.0f);
        weights.assign(count * width * count, 0.0f);
        for (std::size_t b = 0; b < count; ++b) {
          for (std::size_t j = 0; j < width; ++j) {
            input[b * width + j] = static_cast<float>(features[first + b][j]);
            weights[(b * width + j) * count + b] = static_cast<float>(decoder[first + b][j]);
          }
        }
        const auto out = VQ_TRY(dense_call(selection, input, count * width, weights, count));
        // A 32-bit sum past its range says nothing of the forecast: that entity's dot product is
        // taken again in 64 bits, as the CPU takes it.
        for (std::size_t b = 0; b < count; ++b) {
          p[first + b] = std::isfinite(out[b]) ? out[b] : dot_shorter(decoder[first + b], features[first + b]);
        }
      }
    }
    if (!std::ranges::all_of(p, [](double v) { return std::isfinite(v); })) {
      return std::unexpected(deep_invalid("the forecast of step {} is not finite", s));
    }
    result.push_back(p);
    window.push_back(std::move(p));
    // Only the last lookback rows are read again.
    if (window.size() >= 2 * l + 64) window.erase(window.begin(), window.end() - static_cast<std::ptrdiff_t>(l));
  }
  return result;
}

}  // namespace velquarion::deep
