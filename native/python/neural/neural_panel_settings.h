// The neural panel settings from Python: the 29 constructor arguments both panel classes share (the
// lane class adds `embedding_dim` after them), their converted forms, the word parsers and the one
// road from those values to a `NeuralPanelConfig`. Numbers are checked later, by the forecaster's
// constructor.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "neural/forecasting/neural_panel_config.h"
#include "python/convert.h"

namespace velquarion::python {

// One custom seasonality as Python gives it: (name, period, order, condition or None).
struct CustomSeasonalityArgument {
  std::string name;
  double period = 0.0;
  std::uint64_t order = 0;
  std::optional<std::string> condition;
};

// Only a tuple of exactly four values; any other length is a TypeError, like any other wrong form.
template <>
struct FromPython<CustomSeasonalityArgument> {
  static Converted<CustomSeasonalityArgument> convert(PyObject* object);
};

// The converted arguments, in signature order.
struct NeuralPanelArguments {
  std::uint64_t n_lags;
  std::uint64_t n_forecasts;
  std::optional<std::vector<double>> quantiles;
  std::string trend;
  std::uint64_t n_changepoints;
  double changepoints_range;
  std::uint64_t daily_fourier_order;
  std::uint64_t weekly_fourier_order;
  std::uint64_t yearly_fourier_order;
  std::optional<std::vector<CustomSeasonalityArgument>> custom_seasonalities;
  std::string seasonality_mode;
  std::optional<std::map<std::string, std::vector<std::int32_t>>> events;
  std::string event_mode;
  std::optional<std::map<std::string, std::string>> future_regressors;
  std::optional<std::map<std::string, std::uint64_t>> lagged_regressors;
  std::optional<std::vector<std::uint64_t>> ar_layers;
  std::optional<std::vector<std::uint64_t>> lagged_reg_layers;
  std::string trend_mode;
  std::string seasonality_global_local;
  std::string event_global_local;
  std::string regressor_global_local;
  double local_l2;
  std::uint64_t seed;
  std::string loss;
  std::uint64_t epochs;
  double learning_rate;
  double weight_decay;
  bool newer_sample_weight;
  std::optional<std::string> backend;
};

// The shared signature text, and the parameter and argument lists of a constructor body over it.
#define VQ_NEURAL_PANEL_SIGNATURE                                                                           \
  "n_lags=8, n_forecasts=1, quantiles=None, trend=\"piecewise_linear\", n_changepoints=10, "               \
  "changepoints_range=0.8, daily_fourier_order=0, weekly_fourier_order=0, yearly_fourier_order=0, "        \
  "custom_seasonalities=None, seasonality_mode=\"additive\", events=None, event_mode=\"additive\", "       \
  "future_regressors=None, lagged_regressors=None, ar_layers=None, lagged_reg_layers=None, "               \
  "trend_mode=\"global\", seasonality_global_local=\"global\", event_global_local=\"global\", "            \
  "regressor_global_local=\"global\", local_l2=0.0, seed=0, loss=\"smooth_l1\", epochs=80, "               \
  "learning_rate=0.01, weight_decay=0.0, newer_sample_weight=False, backend=None"
#define VQ_NEURAL_PANEL_PARAMETERS                                                                          \
  std::uint64_t n_lags, std::uint64_t n_forecasts, std::optional<std::vector<double>> quantiles,            \
      std::string trend, std::uint64_t n_changepoints, double changepoints_range,                           \
      std::uint64_t daily_fourier_order, std::uint64_t weekly_fourier_order,                                \
      std::uint64_t yearly_fourier_order,                                                                   \
      std::optional<std::vector<CustomSeasonalityArgument>> custom_seasonalities,                           \
      std::string seasonality_mode, std::optional<std::map<std::string, std::vector<std::int32_t>>> events, \
      std::string event_mode, std::optional<std::map<std::string, std::string>> future_regressors,          \
      std::optional<std::map<std::string, std::uint64_t>> lagged_regressors,                                \
      std::optional<std::vector<std::uint64_t>> ar_layers,                                                  \
      std::optional<std::vector<std::uint64_t>> lagged_reg_layers, std::string trend_mode,                  \
      std::string seasonality_global_local, std::string event_global_local,                                 \
      std::string regressor_global_local, double local_l2, std::uint64_t seed, std::string loss,            \
      std::uint64_t epochs, double learning_rate, double weight_decay, bool newer_sample_weight,            \
      std::optional<std::string> backend
#define VQ_NEURAL_PANEL_ARGUMENTS                                                                           \
  NeuralPanelArguments {                                                                                    \
    n_lags, n_forecasts, std::move(quantiles), std::move(trend), n_changepoints, changepoints_range,       \
        daily_fourier_order, weekly_fourier_order, yearly_fourier_order, std::move(custom_seasonalities),   \
        std::move(seasonality_mode), std::move(events), std::move(event_mode), std::move(future_regressors), \
        std::move(lagged_regressors), std::move(ar_layers), std::move(lagged_reg_layers),                   \
        std::move(trend_mode), std::move(seasonality_global_local), std::move(event_global_local),          \
        std::move(regressor_global_local), local_l2, seed, std::move(loss), epochs, learning_rate,           \
        weight_decay, newer_sample_weight, std::move(backend)                                               \
  }

// Exact, case-sensitive words; ValueError with the given text inserted unchanged.
std::expected<NeuralPanelTrendMode, PyErr> parse_neural_panel_trend_mode(std::string_view text);
std::expected<NeuralPanelComponentMode, PyErr> parse_neural_panel_component_mode(std::string_view text);
std::expected<NeuralPanelGlobalLocalMode, PyErr> parse_neural_panel_global_local_mode(std::string_view text);
std::expected<NeuralPanelLoss, PyErr> parse_neural_panel_loss(std::string_view text);

// The words in their fixed order, then the backend resolved for the dense operation; no number is
// checked here.
std::expected<NeuralPanelConfig, PyErr> parse_neural_panel_config(NeuralPanelArguments arguments);

}  // namespace velquarion::python
