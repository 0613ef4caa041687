// Exponential smoothing per series (damped additive trend, optional additive seasonality) with
// the caller's weights, the "ets" forecaster with its in-sample path lookups, and "auto_ets",
// which searches a grid of weights for the whole panel on a common holdout. Used by the Python
// class, the expert bank and the backtests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/forecasting/forecaster.h"
#include "core/forecasting/panel.h"

namespace velquarion {

// Splits exponential smoothing into two layers. The free functions handle one series: targets and
// weights go in, a FittedEtsSeries comes out, and forecast steps are computed from that record
// alone. ETSForecaster keeps such records for a whole panel in `fitted`, while AutoEtsForecaster
// keeps the grids, the weights it picked and an inner ETSForecaster. Both predict from state held
// in optionals that start empty, so fit has to come before predict.
struct EtsParameters {
  double alpha = 0.5;
  double beta = 0.1;
  std::optional<double> gamma;
  double damping_phi = 1.0;

  // Compares the doubles exactly, without tolerance. An empty gamma equals only another empty
  // gamma, and a NaN in any weight makes two sets unequal.
  friend bool operator==(const EtsParameters&, const EtsParameters&) = default;
};

struct FittedEtsSeries {
  std::vector<double> fitted_values;
  std::vector<double> residuals;
  std::vector<double> level_values;
  std::vector<double> trend_values;
  std::vector<double> seasonal_values;
  std::optional<std::vector<double>> seasonal_state;
  std::uint64_t observation_count = 0;
  double level = 0.0;
  double trend = 0.0;
  // Kept beside the final level and trend because ets_forecast_steps receives no EtsParameters and
  // must find the damping factor here.
  double damping_phi = 1.0;
  Timestamp last_timestamp;
};

// Gamma and season_length are both optional but arrive together, since seasonal smoothing needs a
// cycle length as well as a weight.
Result<void, CoreError> validate_ets_parameters(double alpha, double beta, std::optional<double> gamma,
                                                std::optional<std::uint64_t> season_length, double damping_phi);

Result<FittedEtsSeries, CoreError> fit_ets_series(std::string_view series_id, std::span<const double> targets,
                                                  const Timestamp& last_timestamp, const EtsParameters& parameters,
                                                  std::optional<std::uint64_t> season_length);
std::vector<double> ets_forecast_steps(const FittedEtsSeries& series, std::uint64_t horizon);

struct ETSForecaster final : Forecaster {
  EtsParameters parameters;
  std::optional<std::uint64_t> season_length;
  std::optional<FittedSeriesModels<FittedEtsSeries>> fitted;

  Result<void, CoreError> fit(const ForecastFrame& frame) override;
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "ets"; }
  JsonValue metadata() const override;

  // Takes the model label as an argument, so a caller can ask for this forecast under a name other
  // than name().
  Result<ForecastResult, CoreError> predict_as(std::uint64_t horizon, std::string_view model) const;
};

// There is no damping argument here; `parameters` is a public member, so damping_phi can be set on
// the returned object before fit.
Result<ETSForecaster, CoreError> ets_forecaster_new(double alpha, double beta, std::optional<double> gamma,
                                                    std::optional<std::uint64_t> season_length);
// The stored paths of one series, or nullptr when unfitted or the series is unknown.
const std::vector<double>* ets_fitted_values_for_series(const ETSForecaster& model, std::string_view series_id);
// This pointer, like those of the lookups around it, refers to storage owned by `model`. It must
// not be used after the model is destroyed or fitted again, and passing a temporary model leaves
// it dangling.
const std::vector<double>* ets_residuals_for_series(const ETSForecaster& model, std::string_view series_id);
const std::vector<double>* ets_level_values_for_series(const ETSForecaster& model, std::string_view series_id);
const std::vector<double>* ets_trend_values_for_series(const ETSForecaster& model, std::string_view series_id);
const std::vector<double>* ets_seasonal_values_for_series(const ETSForecaster& model, std::string_view series_id);

struct AutoEtsCandidateScore {
  std::optional<double> gamma;
  double alpha = 0.0;
  double beta = 0.0;
  double damping_phi = 0.0;
  double mse = 0.0;
};

struct AutoEtsForecaster final : Forecaster {
  std::optional<std::uint64_t> season_length;
  std::vector<double> alpha_grid;
  std::vector<double> beta_grid;
  std::vector<std::optional<double>> gamma_grid;
  std::vector<double> damping_grid;
  std::optional<std::uint64_t> validation_window;
  std::optional<EtsParameters> selected_parameters;
  std::vector<AutoEtsCandidateScore> validation_scores;
  std::optional<ETSForecaster> fitted_model;

  Result<void, CoreError> fit(const ForecastFrame& frame) override;
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const override;
  std::string_view name() const override { return "auto_ets"; }
  JsonValue metadata() const override;
};

// Takes no validation window; `validation_window` starts empty and can be set on the returned
// object before fit.
Result<AutoEtsForecaster, CoreError> auto_ets_forecaster_new(std::optional<std::uint64_t> season_length,
                                                             std::vector<double> alpha_grid, std::vector<double> beta_grid,
                                                             std::vector<std::optional<double>> gamma_grid,
                                                             std::vector<double> damping_grid);
Result<AutoEtsForecaster, CoreError> auto_ets_default_config(std::optional<std::uint64_t> season_length);

}  // namespace velquarion
