// The shared pieces of the closed-form graph forecasters (see readout_support.h).
#include "geo_st/readout_support.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/finite_mean.h"
#include "common/interrupt.h"
#include "common/memory.h"
#include "common/text.h"

namespace velquarion {

// Prepares the numbers behind a closed-form ridge fit and vets what goes into and comes out of it:
// target statistics, the normal-equation solve, size limits, forecast error and the consistency of
// stored records. The functions keep no state between calls; a refusal travels back as the error
// of a GeoStResult. The statistics assume finite input, so check_every_target_finite belongs
// before target_statistics. For stored records, check_target_units first derives a magnitude bound
// from the history, and check_readout_scale then uses that bound to prove that no score can
// overflow.
GeoStResult<TargetStatistics> target_statistics(const GeoStFrameRows& target) {
  // Up to four passes over every value of a long history: a look for a stop between rows.
  PacedLook look;
  double sum = 0.0;
  std::size_t count = 0;
  for (const auto& row : target) {
    VQ_TRY_VOID(look());
    for (double v : row) sum += v;
    count += row.size();
  }
  // Leaving here keeps the divisions by n below from becoming 0/0.
  if (count == 0) return TargetStatistics{};
  const double n = static_cast<double>(count);
  double mean = sum / n;
  // Finite targets whose sum overflows: the mean of the shares stays within their range.
  if (std::isinf(mean)) {
    mean = 0.0;
    // Dividing before adding keeps the running sum in range: two values of 1.5e308 sum to
    // infinity, but their halves add up to 1.5e308.
    for (const auto& row : target)
      for (double v : row) mean += v / n;
  }
  double squares = 0.0, largest = 0.0;
  for (const auto& row : target) {
    VQ_TRY_VOID(look());
    for (double v : row) {
      squares += (v - mean) * (v - mean);
      largest = std::max(largest, std::fabs(v - mean));
    }
  }
  double deviation = std::sqrt(squares / n);
  // Deviations whose squares overflow: sum them scaled by the largest.
  if (std::isinf(deviation) && std::isfinite(largest)) {
    // Every ratio is at most 1 in magnitude, so the sum cannot exceed the value count. Deviations
    // of 1e200 and -1e200 have infinite squares, but here give a sum of 2 and a deviation of
    // 1e200.
    double scaled = 0.0;
    for (const auto& row : target)
      for (double v : row) scaled += ((v - mean) / largest) * ((v - mean) / largest);
    deviation = largest * std::sqrt(scaled / n);
  }
  // NaN needs its own test because std::max(NaN, 1e-6) returns its first argument. A constant
  // target has deviation 0 and gets 1e-6, so standardising never divides by zero.
  return TargetStatistics{mean, std::isnan(deviation) ? 1e-6 : std::max(deviation, 1e-6)};
}

// Stops at the first bad value, in time order and then node order, and reports its zero-based
// step. Rows must be no wider than `node_ids`, which the message indexes by column.
GeoStResult<void> check_every_target_finite(const GraphTemporalFrame& frame) {
  PacedLook look;
  for (std::size_t t = 0; t < frame.target.size(); ++t) {
    VQ_TRY_VOID(look());
    for (std::size_t i = 0; i < frame.target[t].size(); ++i) {
      if (!std::isfinite(frame.target[t][i])) {
        return std::unexpected(geo_st_invalid_frame(fmt::format(
            "masked target value at time step {} of node {} is not finite; the fit reads every target value", t,
            debug_quote(frame.node_ids[i]))));
      }
    }
  }
  return {};
}

// Zero and negative ridges are raised to 1e-8 too.
double readout_ridge(double ridge) { return std::isnan(ridge) ? 1e-8 : std::max(ridge, 1e-8); }

std::vector<double> solve_readout(std::vector<double> a, std::vector<double> b, std::size_t width, double ridge) {
  // Accumulation with add_normal_row leaves the lower triangle untouched, so it is overwritten
  // here before the solve. With width 3, a[3] takes a[1], a[6] takes a[2] and a[7] takes a[5].
  for (std::size_t j = 0; j < width; ++j)
    for (std::size_t k = 0; k < j; ++k) a[j * width + k] = a[k * width + j];
  const double penalty = readout_ridge(ridge);
  // The penalty reaches every column, so a constant column standing for an intercept is shrunk as
  // well.
  for (std::size_t j = 0; j < width; ++j) a[j * width + j] += penalty;
  return gauss_jordan_solve(std::move(a), std::move(b));
}

GeoStResult<NarrowAdjacency> narrow_adjacency(const CsrAdjacency& adjacency) {
  constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
  // In a valid CSR graph no row offset exceeds the edge count, so this one test also covers
  // `indptr`.
  if (adjacency.indices.size() > limit) {
    return std::unexpected(geo_st_invalid_backend("graph has too many edges for the 32-bit accelerated diffusion"));
  }
  NarrowAdjacency narrow;
  narrow.indptr.assign(adjacency.indptr.begin(), adjacency.indptr.end());
  narrow.indices.assign(adjacency.indices.begin(), adjacency.indices.end());
  narrow.weights.assign(adjacency.data.begin(), adjacency.data.end());
  return narrow;
}

// The 128-bit count lets a caller multiply two 64-bit sizes without wrapping before the test.
GeoStResult<void> check_values_fit(unsigned __int128 count, std::string_view what) {
  if (values_fit_in_memory(count, sizeof(double))) return {};
  return std::unexpected(geo_st_invalid_frame(fmt::format("{}, which does not fit in memory", what)));
}

bool forecast_rows_fit(std::uint64_t steps, std::size_t nodes, std::uint64_t kept, std::size_t per_node) {
  // A row: two vectors with their allocations and a list object; a value: two doubles, a list
  // slot and a float object.
  constexpr std::size_t kRowBytes = 2 * (sizeof(std::vector<double>) + 16) + 72;
  constexpr std::size_t kValueBytes = 2 * sizeof(double) + 8 + 24;
  // Widened before the addition, so a huge `steps` plus `kept` cannot wrap to a small row count.
  const unsigned __int128 rows = static_cast<unsigned __int128>(steps) + kept;
  const unsigned __int128 values = static_cast<unsigned __int128>(nodes) * per_node;
  // The product is already in bytes, hence the element size of 1. A value costs 48 bytes, so 10
  // steps over 2 nodes need 960 bytes plus 10 row overheads.
  return values_fit_in_memory(rows * (kRowBytes + values * kValueBytes), 1);
}

GeoStResult<void> check_forecast_rows_fit(std::uint64_t steps, std::size_t nodes, std::uint64_t kept,
                                          std::size_t per_node) {
  if (forecast_rows_fit(steps, nodes, kept, per_node)) return {};
  return std::unexpected(geo_st_invalid_frame(
      fmt::format("a forecast of {} steps for {} nodes, which does not fit in memory", steps, nodes)));
}

// An empty span counts as finite.
bool all_finite(std::span<const double> values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

bool all_finite(const GeoStRows& rows) {
  for (const auto& row : rows)
    if (!all_finite(row)) return false;
  return true;
}

GeoStError non_finite_field_error(std::string_view record, std::string_view field) {
  return geo_st_serialization(
      fmt::format("{} field `{}` holds a non-finite number, which its JSON form cannot carry", record, field));
}

GeoStResult<double> forecast_rmse(const GeoStRows& predictions, const GeoStRows& actual, std::string_view width_message) {
  std::size_t count = 0;
  for (std::size_t k = 0; k < actual.size(); ++k) {
    // `predictions` needs at least as many rows as `actual`. All widths are compared before any
    // error is summed, so the pass below can index both sides freely.
    if (predictions[k].size() != actual[k].size()) return std::unexpected(geo_st_invalid_frame(std::string(width_message)));
    count += actual[k].size();
  }
  return root_mean_square(count, [&](const auto& add) {
    for (std::size_t k = 0; k < actual.size(); ++k)
      for (std::size_t i = 0; i < actual[k].size(); ++i) add(predictions[k][i] - actual[k][i]);
  });
}

GeoStError forecast_not_finite(std::uint64_t step) {
  return geo_st_invalid_frame(fmt::format("the forecast is not finite at step {}", step));
}

// `bound` is written only on success.
GeoStResult<void> check_target_units(const GeoStRows& history, double mean, double scale, double& bound) {
  // Written as a negated conjunction so that NaN is refused too.
  if (!(std::isfinite(scale) && scale >= 1e-6 && std::isfinite(mean))) {
    return std::unexpected(
        geo_st_invalid_frame("fitted record `target_scale` must be finite and at least 1e-6, `target_mean` finite"));
  }
  // No single square can exceed the sum of all squares, which gives the limit: a history of 2 rows
  // by 2 values allows magnitudes up to about 2, so 2.5 is refused.
  double count = 0.0;
  double largest = 0.0;
  for (const auto& row : history) {
    count += static_cast<double>(row.size());
    for (double v : row) largest = std::max(largest, std::fabs(v));
  }
  // The squares of standardised values sum to at most their count; a little room for rounding.
  if (!(largest <= std::sqrt(count) * (1.0 + 1e-9) + 1e-9)) {
    return std::unexpected(geo_st_invalid_frame(
        "fitted record `history` holds a value no standardisation of its rows could give"));
  }
  if (!std::isfinite(largest * scale + std::fabs(mean))) {
    return std::unexpected(geo_st_invalid_frame(
        "fitted record `target_scale` and `target_mean` overflow the history restored to the target's units"));
  }
  // The floor of 1 keeps an empty or all-zero history from making every weight look harmless in
  // the readout check.
  bound = std::max(largest, 1.0);
  return {};
}

GeoStResult<void> check_normalized_adjacency(const CsrAdjacency& adjacency, std::string_view field) {
  for (std::size_t row = 0; row + 1 < adjacency.indptr.size(); ++row) {
    double sum = 0.0;
    for (std::size_t e = adjacency.indptr[row]; e < adjacency.indptr[row + 1] && e < adjacency.data.size(); ++e) {
      // Absolute values stop opposite signs from cancelling: 0.6 and -0.5 count as 1.1 and are
      // refused. A row without edges sums to 0 and passes.
      sum += std::fabs(adjacency.data[e]);
    }
    if (!(sum <= 1.0 + 1e-9)) {
      return std::unexpected(geo_st_invalid_frame(fmt::format(
          "fitted record `{}` row {} is not row-normalised: its absolute weights sum to {}", field, row, sum)));
    }
  }
  return {};
}

GeoStResult<void> check_readout_scale(std::span<const double> weights, double intercept, double bound, double scale,
                                      double mean, std::string_view fields) {
  // Worst case of the score, with every feature at the bound and every sign aligned. Intercept 1,
  // weights 2 and -3 and bound 4 reach 1 + 8 + 12 = 21; scale 10 and mean -5 make that 215.
  double reach = std::fabs(intercept);
  for (double w : weights) reach += std::fabs(w) * bound;
  if (std::isfinite(reach * scale + std::fabs(mean))) return {};
  return std::unexpected(geo_st_invalid_frame(
      fmt::format("fitted record {} overflow the scores of its readout in the target's units", fields)));
}

GeoStResult<void> check_record_adjacency(const CsrAdjacency& adjacency, std::size_t nodes, std::string_view field) {
  if (auto valid = validate_csr_adjacency(adjacency, nodes); !valid) {
    return std::unexpected(geo_st_invalid_frame(
        fmt::format("fitted record `{}` over the `node_ids`: {}", field, valid.error().message())));
  }
  return {};
}

GeoStResult<void> check_readouts_in_target_units(const GeoStRows& history, double mean, double scale,
                                                 const GeoStRows& weights, std::span<const double> intercepts,
                                                 double feature_reach) {
  double bound = 1.0;
  VQ_TRY_VOID(check_target_units(history, mean, scale, bound));
  for (std::size_t k = 0; k < weights.size() && k < intercepts.size(); ++k) {
    // The history must pass first, since it sets `bound`. A bound of 3 with `feature_reach` 2
    // tests each readout against features up to 6.
    VQ_TRY_VOID(check_readout_scale(weights[k], intercepts[k], feature_reach * bound, scale, mean,
                                    "`weights` and `intercepts`"));
  }
  return {};
}

}  // namespace velquarion
