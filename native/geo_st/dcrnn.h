// The DCRNN forecaster: a recurrent encoder, untrained and drawn from fixed seeds, over the
// bidirectional diffusion of the standardised node values, and one ridge readout per horizon step
// over a node's diffusion features and state, fitted in closed form on teacher-forced rollouts.
// Also its backtest on a fresh model and the record's text forms (records in dcrnn_records.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "geo_st/dcrnn_records.h"
#include "geo_st/graph_backtest_report.h"
#include "json/writer.h"

namespace velquarion {

inline constexpr std::uint64_t kDcrnnEncoderSeed = 0x9e3779b97f4a7c15ULL;
inline constexpr std::uint64_t kDcrnnRecurrentSeed = 0xbf58476d1ce4e5b9ULL;

// The teacher-forcing schedule beyond this many epochs would take hours to sum.
inline constexpr std::uint64_t kDcrnnEpochCeiling = std::uint64_t{1} << 32;

// D = 2K + 2 + U readout values per node.
std::uint64_t dcrnn_readout_width(const DcrnnConfig& config);

// Forecasts read `weights`, `history`, both adjacencies, `node_ids` and both encoder matrices.
bool dcrnn_is_fitted(const DcrnnForecaster& model);

// The settings' checks; an unfitted model.
GeoStResult<DcrnnForecaster> dcrnn_new(DcrnnConfig config);

// The mean over the epochs of the linear schedule from start to end, clamped to [0, 1]; fails
// only when interrupted.
GeoStResult<double> dcrnn_teacher_forcing_ratio(const DcrnnConfig& config);

// Fits in place. A failure after the frame checks leaves the new encoder weights in the model.
GeoStResult<void> dcrnn_fit(DcrnnForecaster& model, const GraphTemporalFrame& frame);

// `horizon` rows of one value per node, step 1 first, each within the training target's range.
GeoStResult<GeoStRows> dcrnn_predict(const DcrnnForecaster& model, std::uint64_t horizon);

// A fresh model of the same settings fitted on the first `train_size` steps and scored against the
// frame's next `horizon` rows; the model itself is not changed.
GeoStResult<GraphBacktestReport> dcrnn_backtest(const DcrnnForecaster& model, const GraphTemporalFrame& frame,
                                                std::uint64_t train_size);

// n rows of 2K + 2 diffusion features of the node vector `x` over the fitted graphs.
GeoStResult<GeoStRows> dcrnn_diffusion_features(const DcrnnForecaster& model, std::span<const double> x);

// Compact for to_json, pretty for model files. A non-finite real is refused, naming its field.
GeoStResult<std::string> dcrnn_to_json(const DcrnnForecaster& model, JsonStyle style = JsonStyle::Compact);
// A fitted record must also be one that can forecast.
GeoStResult<DcrnnForecaster> dcrnn_from_json(std::string_view text);

std::string dcrnn_backend(const DcrnnForecaster& model);

}  // namespace velquarion
