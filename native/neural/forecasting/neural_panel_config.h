// The settings of a neural panel forecaster: the configuration record, its enumerations, the
// known-future feature definitions built from it, and the check every forecaster runs before it
// accepts a configuration (which also brings the quantile levels into canonical form and refuses
// sizes that cannot be held). Read by the design builder, the fit and forecasting.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accelerator/backend.h"
#include "common/errors.h"
#include "neural/neural_invalid.h"

namespace velquarion {

template <class T>
using NeuralResult = std::expected<T, NeuralError>;

enum class NeuralPanelTrendMode { Off, PiecewiseLinear };
enum class NeuralPanelComponentMode { Additive, Multiplicative };
enum class NeuralPanelGlobalLocalMode { Global, Local, Glocal };
enum class NeuralPanelLoss { SmoothL1, Mse, Mae, Pinball };

// The most trend changepoints a configuration takes (see the size checks).
inline constexpr std::uint64_t kMaxNeuralPanelChangepoints = 1024;

struct NeuralPanelConfig {
  std::uint64_t n_lags = 8;
  std::uint64_t n_forecasts = 1;
  std::vector<double> quantiles{0.5};
  NeuralPanelTrendMode trend = NeuralPanelTrendMode::PiecewiseLinear;
  std::uint64_t n_changepoints = 10;
  double changepoints_range = 0.8;
  std::uint64_t daily_fourier_order = 0;
  std::uint64_t weekly_fourier_order = 0;
  std::uint64_t yearly_fourier_order = 0;
  std::map<std::string, std::pair<double, std::uint64_t>> custom_seasonalities;  // name -> (period in hours, order)
  std::map<std::string, std::optional<std::string>> custom_seasonality_conditions;
  NeuralPanelComponentMode seasonality_mode = NeuralPanelComponentMode::Additive;
  std::map<std::string, std::vector<std::int32_t>> events;
  NeuralPanelComponentMode event_mode = NeuralPanelComponentMode::Additive;
  std::map<std::string, NeuralPanelComponentMode> future_regressors;
  std::map<std::string, std::uint64_t> lagged_regressors;
  std::vector<std::uint64_t> ar_layers;
  std::vector<std::uint64_t> lagged_reg_layers;
  NeuralPanelGlobalLocalMode trend_mode = NeuralPanelGlobalLocalMode::Global;
  NeuralPanelGlobalLocalMode seasonality_global_local = NeuralPanelGlobalLocalMode::Global;
  NeuralPanelGlobalLocalMode event_global_local = NeuralPanelGlobalLocalMode::Global;
  NeuralPanelGlobalLocalMode regressor_global_local = NeuralPanelGlobalLocalMode::Global;
  double local_l2 = 0.0;
  std::uint64_t seed = 0;
  NeuralPanelLoss loss = NeuralPanelLoss::SmoothL1;
  std::uint64_t epochs = 80;
  double learning_rate = 0.01;
  double weight_decay = 0.0;
  bool newer_sample_weight = false;
  BackendSelection backend{"cpu", "cpu", {"cpu"}};

  friend bool operator==(const NeuralPanelConfig&, const NeuralPanelConfig&) = default;
};

struct SeasonalityBasis {
  enum class Kind { Daily, Weekly, Yearly, Custom };
  Kind kind = Kind::Daily;
  double period = 0.0;  // hours; Custom only

  friend bool operator==(const SeasonalityBasis&, const SeasonalityBasis&) = default;
};

// One known-future design column. `basis`, `harmonic`, `is_cosine` and `condition_name` belong to
// the Seasonality kind only.
struct FutureFeatureSpec {
  enum class Kind { Seasonality, Event, Regressor };
  Kind kind = Kind::Regressor;
  std::string name;
  SeasonalityBasis basis;
  std::uint64_t harmonic = 0;
  bool is_cosine = false;
  NeuralPanelComponentMode component_mode = NeuralPanelComponentMode::Additive;
  NeuralPanelGlobalLocalMode global_local_mode = NeuralPanelGlobalLocalMode::Global;
  std::optional<std::string> condition_name;

  friend bool operator==(const FutureFeatureSpec&, const FutureFeatureSpec&) = default;
};

// The known-future features the configuration makes (two per seasonal order, one per event value
// and future regressor), counted without making them; nullopt past 64 bits.
std::optional<std::uint64_t> neural_panel_feature_count(const NeuralPanelConfig& config);

// The levels ascending, unique at 12 decimals and rounded there, 0.5 always among them.
NeuralResult<std::vector<double>> normalize_quantile_levels(const std::vector<double>& levels);

// The checks in their fixed order, then the sizes the configuration implies (window width, network
// widths and layer products, feature and changepoint counts). On success `quantiles` holds its
// canonical form; on failure the configuration is unchanged. A saved state's changepoint count is
// taken as saved, its own list bounding it, so that states of builds before the cap still load.
enum class NeuralPanelChangepoints { Capped, AsSaved };
NeuralResult<void> neural_panel_config_validate(NeuralPanelConfig& config,
                                                NeuralPanelChangepoints changepoints = NeuralPanelChangepoints::Capped);

inline NeuralPanelConfig clone_neural_panel_config(const NeuralPanelConfig& config) { return config; }

// n_lags + n_forecasts and quantiles × n_forecasts of a validated configuration (never overflow).
std::uint64_t neural_panel_window_width(const NeuralPanelConfig& config);
std::uint64_t neural_panel_output_width(const NeuralPanelConfig& config);
// The sum of the lag counts of the lagged regressors: the input width of covar_net.
std::uint64_t neural_panel_lagged_input_width(const NeuralPanelConfig& config);

}  // namespace velquarion
