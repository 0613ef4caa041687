// The classical forecaster classes: each constructor's checks (the interval-level rule, then the
// class's own words, then the core settings check), the shared fit / predict / metadata_json
// methods, the ETS component paths and the naive classes' artifact files.
#include "python/forecasting/statistical_forecasters.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/forecasting/local/local_state_json.h"
#include "python/file_path.h"
#include "python/forecasting/frame_classes.h"
#include "python/forecasting/unlocked_call.h"
#include "python/function.h"
#include "python/gil.h"

namespace velquarion::python {
namespace {

using Levels = std::optional<std::vector<double>>;

std::expected<std::optional<ThetaSeasonality>, PyErr> theta_seasonality_from_args(
    std::optional<std::uint64_t> season_length, const std::optional<std::string>& seasonality) {
  if (!seasonality) return std::nullopt;
  if (!season_length) {
    return std::unexpected(value_error_from_static_text("season_length is required when seasonality is set"));
  }
  if (*seasonality == "additive") return to_py_result(theta_additive_seasonality(*season_length));
  if (*seasonality == "multiplicative") return to_py_result(theta_multiplicative_seasonality(*season_length));
  return std::unexpected(value_error_from_static_text("seasonality must be 'additive' or 'multiplicative'"));
}

// ---- ETS component paths ------------------------------------------------------------------------

using EtsLookup = const std::vector<double>* (*)(const ETSForecaster&, std::string_view);

std::expected<std::vector<double>, PyErr> ets_component(const ETSForecaster& self, std::string_view series_id,
                                                        EtsLookup lookup, std::string_view words) {
  if (const std::vector<double>* path = lookup(self, series_id)) return *path;
  return std::unexpected(value_error_from_text(
      fmt::format("ETS {} are unavailable for series {}; fit the model and check the series id", words, series_id)));
}

// ---- Naive artifact files -----------------------------------------------------------------------

// A value that the saved form cannot carry (not finite, save a missing covariate where the frame
// allows one, written as null) is refused here, naming where it stands. The histories are the
// frame's rows, under the frame's rule.
std::expected<void, PyErr> check_serializable(const FittedLocalState& state, std::string_view class_name) {
  auto refuse = [&](std::string detail) {
    return std::unexpected(runtime_error_from_text(fmt::format("failed to serialize {}: {}", class_name, detail)));
  };
  const ForecastFrameMetadata& allows = state.frame.metadata;
  auto check_rows = [&](const std::vector<ForecastRow>& rows) -> std::expected<void, PyErr> {
    for (const ForecastRow& row : rows) {
      if (!std::isfinite(row.target)) {
        return refuse(fmt::format("target of series {} at {} is not finite", row.series_id, row.timestamp));
      }
      for (const auto& [name, value] : row.covariates) {
        if (!forecast_value_saveable(value, allows.allow_missing_covariates)) {
          return refuse(fmt::format("covariate {} of series {} at {} is not finite", name, row.series_id,
                                    row.timestamp));
        }
      }
    }
    return {};
  };
  VQ_TRY_VOID(check_rows(state.frame.rows));
  for (const auto& [id, rows] : state.history_by_series) VQ_TRY_VOID(check_rows(rows));
  return {};
}

// A temporary sibling renamed over the target, so a failed save leaves the old file whole.
template <class C>
std::expected<void, PyErr> save_artifact(const typename C::Native& self, const FilePath& path) {
  if (self.fitted) VQ_TRY_VOID(check_serializable(*self.fitted, C::name));
  const JsonStatus written = without_gil([&] { return write_json_file(path.path, self, JsonStyle::Compact); });
  // Every failure to create or write the file is the same RuntimeError, a target that is not a
  // regular file (refused before anything is written) included.
  if (!written) {
    return std::unexpected(runtime_error_from_text(
        fmt::format("failed to write {} artifact: {}", C::name, written.error().display())));
  }
  return {};
}

// Always an object of the defining class; the constructor's checks are not run again, the reader
// refuses what predict could not use (a season length of 0 among them).
// The file is read as a stream, so the first bad byte of an endless or binary file refuses it.
template <class C>
std::expected<ClassObject<C>, PyErr> load_artifact(const FilePath& path) {
  // Without the lock: the reader looks for a stop as it goes, and a signal raises instead of its error.
  auto model = without_gil([&] { return read_json_file<typename C::Native>(path.path); });
  if (!model && model.error().kind() != JsonError::Kind::Data) {
    return std::unexpected(
        runtime_error_from_text(fmt::format("failed to read {} artifact: {}", C::name, model.error().display())));
  }
  if (!model) {
    return std::unexpected(
        value_error_from_text(fmt::format("failed to parse {} artifact: {}", C::name, model.error().display())));
  }
  return ClassObject<C>{std::move(*model)};
}

template <class C>
auto save_method() {
  return method<"save", "(path)">(
      [](const typename C::Native& self, FilePath path) { return save_artifact<C>(self, path); });
}

template <class C>
auto load_method() {
  return class_method<"load", "(path)">([](FilePath path) { return load_artifact<C>(path); });
}

}  // namespace

std::expected<void, PyErr> check_prediction_interval_levels(const Levels& levels) {
  if (!levels) return {};
  for (double level : *levels) {
    if (!(level > 0.0 && level < 1.0)) {
      return std::unexpected(value_error_from_static_text("prediction interval levels must be finite values between 0 and 1"));
    }
  }
  return {};
}

// The classes below test their interval levels, then drop them: they forecast points only.
const ClassDefinition& NaiveForecasterClass::definition() {
  static const ClassDefinition definition = define_forecaster_class<NaiveForecasterClass>(
      constructor<"(prediction_interval_levels=None)">(
          [](Levels levels) -> std::expected<NaiveForecaster, PyErr> {
            VQ_TRY_VOID(check_prediction_interval_levels(levels));
            return NaiveForecaster{};
          }),
      save_method<NaiveForecasterClass>(), load_method<NaiveForecasterClass>());
  return definition;
}

const ClassDefinition& SeasonalNaiveForecasterClass::definition() {
  static const ClassDefinition definition = define_forecaster_class<SeasonalNaiveForecasterClass>(
      constructor<"(season_length, prediction_interval_levels=None)">(
          [](std::uint64_t season_length, Levels levels) -> std::expected<SeasonalNaiveForecaster, PyErr> {
            VQ_TRY_VOID(check_prediction_interval_levels(levels));
            return to_py_result(new_seasonal_naive_settings(season_length));
          }),
      save_method<SeasonalNaiveForecasterClass>(), load_method<SeasonalNaiveForecasterClass>());
  return definition;
}

const ClassDefinition& ThetaForecasterClass::definition() {
  static const ClassDefinition definition = define_forecaster_class<ThetaForecasterClass>(
      constructor<"(theta=2.0, alpha=0.2, season_length=None, seasonality=None, prediction_interval_levels=None)">(
          [](double theta, double alpha, std::optional<std::uint64_t> season_length,
             std::optional<std::string> seasonality, Levels levels) -> std::expected<ThetaForecaster, PyErr> {
            VQ_TRY_VOID(check_prediction_interval_levels(levels));
            auto seasonal = VQ_TRY(theta_seasonality_from_args(season_length, seasonality));
            return to_py_result(theta_forecaster_new(theta, alpha, seasonal));
          }));
  return definition;
}

const ClassDefinition& OptimizedThetaForecasterClass::definition() {
  static const ClassDefinition definition = define_forecaster_class<OptimizedThetaForecasterClass>(
      constructor<"(theta_grid=None, alpha_grid=None, season_length=None, seasonality=None, "
                  "prediction_interval_levels=None)">(
          [](std::optional<std::vector<double>> theta_grid, std::optional<std::vector<double>> alpha_grid,
             std::optional<std::uint64_t> season_length, std::optional<std::string> seasonality,
             Levels levels) -> std::expected<OptimizedThetaForecaster, PyErr> {
            VQ_TRY_VOID(check_prediction_interval_levels(levels));
            auto seasonal = VQ_TRY(theta_seasonality_from_args(season_length, seasonality));
            return to_py_result(optimized_theta_forecaster_new(theta_grid.value_or(kDefaultThetaGrid),
                                                            alpha_grid.value_or(kDefaultThetaAlphaGrid), seasonal));
          }));
  return definition;
}

const ClassDefinition& ETSForecasterClass::definition() {
  static const ClassDefinition definition = define_forecaster_class<ETSForecasterClass>(
      constructor<"(alpha=0.5, beta=0.1, gamma=None, season_length=None)">(
          [](double alpha, double beta, std::optional<double> gamma,
             std::optional<std::uint64_t> season_length) -> Result<ETSForecaster, CoreError> {
            return ets_forecaster_new(alpha, beta, gamma, season_length);
          }),
      method<"fitted_values", "(series_id)">([](const ETSForecaster& self, std::string_view series_id) {
        return ets_component(self, series_id, &ets_fitted_values_for_series, "fitted values");
      }),
      method<"residuals", "(series_id)">([](const ETSForecaster& self, std::string_view series_id) {
        return ets_component(self, series_id, &ets_residuals_for_series, "residuals");
      }),
      method<"level_values", "(series_id)">([](const ETSForecaster& self, std::string_view series_id) {
        return ets_component(self, series_id, &ets_level_values_for_series, "level values");
      }),
      method<"trend_values", "(series_id)">([](const ETSForecaster& self, std::string_view series_id) {
        return ets_component(self, series_id, &ets_trend_values_for_series, "trend values");
      }),
      method<"seasonal_values", "(series_id)">([](const ETSForecaster& self, std::string_view series_id) {
        return ets_component(self, series_id, &ets_seasonal_values_for_series, "seasonal values");
      }));
  return definition;
}

const ClassDefinition& ArimaForecasterClass::definition() {
  static const ClassDefinition definition = define_forecaster_class<ArimaForecasterClass>(
      constructor<"(p=1, d=0, q=0)">([](std::uint64_t p, std::uint64_t d, std::uint64_t q) {
        return arima_forecaster_new(p, d, q);
      }));
  return definition;
}

const ClassDefinition& AutoARIMAForecasterClass::definition() {
  static const ClassDefinition definition = define_forecaster_class<AutoARIMAForecasterClass>(
      constructor<"(max_p=3, max_d=1, max_q=2)">([](std::uint64_t max_p, std::uint64_t max_d, std::uint64_t max_q) {
        return auto_arima_config(max_p, max_d, max_q);
      }));
  return definition;
}

}  // namespace velquarion::python
