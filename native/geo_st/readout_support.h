// What the closed-form graph forecasters share between their fits, forecasts and records: the
// target statistics and the frame check they rest on, the ridge of a readout and its solve, the
// adjacency narrowed for the accelerated diffusion, and the finiteness tests behind the writers'
// refusal of a state JSON cannot carry.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <tuple>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "geo_st/graph_frame.h"
#include "json/json.h"

#include <fmt/format.h>

namespace velquarion {

// What a fit sets freely in the records of the DCRNN, STAEformer, Graph WaveNet and propagation
// delay forecasters (key paths: `[]` an element, `len(P)` the count and order of P's elements): the
// readout weights and intercepts, the delay coefficients and edges, the normalised history, the
// graph, the target normalisation and the backend the forecasts run on. The seeded encoders and
// attention agree with the settings, every size with the rest, or the record is refused naming
// the field; the reference and the field-edit tests read this list.
inline constexpr auto kGraphForecasterFreeParameters = std::to_array<std::string_view>({
    "weights", "intercepts", "coefficients", "edges", "edge_weights", "history", "len(history)",
    "adjacency", "reverse_adjacency", "target_mean", "target_scale", "config.backend",
});

struct TargetStatistics {
  double mean = 0.0;
  double scale = 1.0;
};

// Mean and population standard deviation (at least 1e-6) of every value, rows in order; the
// statistics of no values are 0 and 1. Looks for a stop between rows.
GeoStResult<TargetStatistics> target_statistics(const GeoStFrameRows& target);

// The statistics read every target value, so a value a mask hides must still be finite.
GeoStResult<void> check_every_target_finite(const GraphTemporalFrame& frame);

// The diagonal penalty of a readout: the ridge, at least 1e-8 (not a number counts as 1e-8).
double readout_ridge(double ridge);

// Solves the width × width normal equations whose upper triangle `a` holds (the lower one is
// mirrored from it), after adding the readout ridge to the diagonal.
std::vector<double> solve_readout(std::vector<double> a, std::vector<double> b, std::size_t width, double ridge);

// a += f fᵀ (upper triangle) and b += f y for one feature row of `width` values.
inline void add_normal_row(std::span<double> a, std::span<double> b, const double* f, double y) {
  const std::size_t width = b.size();
  for (std::size_t j = 0; j < width; ++j) {
    const double fj = f[j];
    b[j] += fj * y;
    double* row = a.data() + j * width;
    for (std::size_t k = j; k < width; ++k) row[k] += fj * f[k];
  }
}

// Where the window of forecast step `step` (from 0) starts in a working history of the last
// `lookback` rows followed by the predicted rows, for `readouts` direct readouts, readout h mapping
// the window ending at row t to row t + h + 1. Within the fitted horizon every step reads the
// history's own last rows; beyond it the last readout reaches its step's row from the window that
// ends `readouts` rows earlier, predicted rows standing in where the history has none.
inline std::size_t direct_window_start(std::uint64_t step, std::size_t readouts) {
  return step < readouts ? 0 : static_cast<std::size_t>(step - readouts + 1);
}

// The adjacency as the 32-bit accelerated diffusion takes it.
struct NarrowAdjacency {
  std::vector<std::uint32_t> indptr;
  std::vector<std::uint32_t> indices;
  std::vector<float> weights;
};

GeoStResult<NarrowAdjacency> narrow_adjacency(const CsrAdjacency& adjacency);

// Refused unless `count` values of 8 bytes can be held; the message names what is sized by what.
GeoStResult<void> check_values_fit(unsigned __int128 count, std::string_view what);

// Whether a forecast of `steps` rows over `nodes`, after `kept` history rows, can be held as it is
// built and handed to Python: each row in the working history and in the output, and again as a
// list of float objects; `per_node` values a node at each step (a median and its interval: 3).
bool forecast_rows_fit(std::uint64_t steps, std::size_t nodes, std::uint64_t kept = 0, std::size_t per_node = 1);
// The same refused as "a forecast of {steps} steps for {nodes} nodes, which does not fit in memory".
GeoStResult<void> check_forecast_rows_fit(std::uint64_t steps, std::size_t nodes, std::uint64_t kept = 0,
                                          std::size_t per_node = 1);

bool all_finite(std::span<const double> values);
bool all_finite(const GeoStRows& rows);

GeoStError non_finite_field_error(std::string_view record, std::string_view field);

// Root mean squared error of forecast rows against as many actual rows of the same widths; a
// width that differs is refused with `width_message`.
GeoStResult<double> forecast_rmse(const GeoStRows& predictions, const GeoStRows& actual, std::string_view width_message);

// The record's text, refused with the field `non_finite_field` names when JSON could not carry it.
template <class T, class NonFinite>
GeoStResult<std::string> write_finite_record(const T& model, JsonStyle style, NonFinite non_finite_field) {
  if (const auto field = non_finite_field(model)) {
    return std::unexpected(non_finite_field_error(JsonRecord<T>::name, *field));
  }
  return write_json(model, style);
}

// "the forecast is not finite at step {}": a state whose finite values overflow together.
GeoStError forecast_not_finite(std::uint64_t step);

// The standardised `history` of a fit and its statistics: a scale of at least 1e-6 (as the fit
// makes it), no value beyond the root of the value count (their squares sum to at most that
// count), and the history restored to the target's units still finite. `bound` is then the
// largest magnitude a standardised value may have.
GeoStResult<void> check_target_units(const GeoStRows& history, double mean, double scale, double& bound);

// A row-normalised adjacency as the fits store it: the absolute weights of each row sum to at
// most 1, so a diffusion never grows its input.
GeoStResult<void> check_normalized_adjacency(const CsrAdjacency& adjacency, std::string_view field);

// A readout row over features no larger than `bound` in magnitude scores finitely, also once
// restored to the target's units with `scale` and `mean`; `fields` names them as the message does.
GeoStResult<void> check_readout_scale(std::span<const double> weights, double intercept, double bound, double scale,
                                      double mean, std::string_view fields);

// `check_target_units`, then every readout row (with its intercept) over features no larger than
// the history's bound times `feature_reach`; the fields named are `weights` and `intercepts`.
GeoStResult<void> check_readouts_in_target_units(const GeoStRows& history, double mean, double scale,
                                                 const GeoStRows& weights, std::span<const double> intercepts,
                                                 double feature_reach);

// A stored graph over the record's nodes, the error naming the field and `node_ids`.
GeoStResult<void> check_record_adjacency(const CsrAdjacency& adjacency, std::size_t nodes, std::string_view field);

namespace geo_st_detail {

template <class M>
bool left_empty(const M& value) {
  if constexpr (requires { value.has_value(); }) {
    return !value.has_value();
  } else if constexpr (requires { value.empty(); }) {
    return value.empty();
  } else {
    return false;
  }
}

}  // namespace geo_st_detail

// A record as its constructor makes it: its configuration alone.
template <class T>
T blank_record(const T& model) {
  T blank;
  blank.config = model.config;
  return blank;
}

// A record that does not count as fitted must be `blank` (what its constructor, or a fit that
// failed, leaves); one holding part of a fit is refused, naming the first list or graph it lacks.
template <class T, class Fitted, class Blank>
GeoStResult<void> check_fitted_or_blank(const T& model, Fitted is_fitted, Blank blank) {
  if (std::invoke(is_fitted, model)) return {};
  if (model == blank(model)) return {};
  std::string_view missing;
  std::apply(
      [&](const auto&... field) {
        (void)((missing.empty() && geo_st_detail::left_empty(model.*field.member) && field.name != "config" &&
                    (missing = field.name, true)) ||
               ...);
      },
      JsonRecord<T>::fields);
  return std::unexpected(geo_st_invalid_frame(
      missing.empty() ? std::string("fitted record is incomplete")
                      : fmt::format("fitted record is incomplete: `{}` is missing or empty", missing)));
}

// A record read from text: fitted and passing `check_fitted`, or `blank` (by default the
// configuration alone).
template <class T, class Fitted, class Check, class Blank>
GeoStResult<T> read_fitted_record(std::string_view text, Fitted is_fitted, Check check_fitted, Blank blank) {
  auto model = read_json<T>(text);
  if (!model) return std::unexpected(geo_st_serialization(model.error().display()));
  VQ_TRY_VOID(check_fitted_or_blank(*model, is_fitted, blank));
  if (std::invoke(is_fitted, *model)) VQ_TRY_VOID(check_fitted(*model));
  return std::move(*model);
}

template <class T, class Fitted, class Check>
GeoStResult<T> read_fitted_record(std::string_view text, Fitted is_fitted, Check check_fitted) {
  return read_fitted_record<T>(text, is_fitted, check_fitted, blank_record<T>);
}

}  // namespace velquarion
